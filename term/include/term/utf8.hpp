#pragma once
// The terminal layer reads and writes UTF-8 through the base library's
// decoder, shared with the core: one set of rules for what a character is.

#include "base/utf8.hpp"

namespace term {
namespace utf8 = seltra::base::utf8;
}  // namespace term
