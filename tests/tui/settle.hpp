#pragma once
// The front end's tests drive the Session as the event loop does: a key,
// then whatever the key's work brings, taken in until nothing is left.

#include "tui.hpp"

namespace tuitest {

// Takes in what the Session's work brings, as the loop does between
// events, until nothing is left (the History loaded whole).
void settle(tui::Tui& t);
// Handles `key`, then settles.
tui::Tui::After press(tui::Tui& t, const term::Key& key);

}  // namespace tuitest
