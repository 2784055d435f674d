#pragma once
// What the action sub-commands share.

#include "seltra/session.hpp"

namespace probe {

// Prints the session's message on one line (a line feed in it written as
// the two characters "\n"); returns the exit status: 0 when `ok`, else 1.
int report(const seltra::Session& s, bool ok);

}  // namespace probe
