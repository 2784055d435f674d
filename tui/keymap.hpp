#pragma once
// The key map: every key that acts while no prompt or window is open, the
// action it stands for and the words that explain it. The event loop reads
// it to act, the help window and the README's key table are made from it.

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "term/input.hpp"

namespace tui {

// What a key does while the prompts and windows are closed.
enum class Action : std::uint8_t {
  Quit,
  Up,
  Down,
  PageUp,
  PageDown,
  FocusNext,
  FocusPrevious,
  Prompt,
  Reload,
  Stage,
  Suspend,
  First,
  Last,
  Details,
  Search,
  Next,
  Previous,
  Copy,
  Help,
  CommitOnTerminal,
  WideGraph,
  Words,
  PageForward,
  PageBack,
  HalfPageDown,
  HalfPageUp,
  Head,
  References,
  Stashes,
  StageHunk,
  StageLine,
  Mark,
  StageAll,
  Discard,
  BringBack,
  StashPush,
};

// One key of a binding. A chord with modifiers matches only with them held
// (Ctrl+C); one without matches on the key code alone, whatever modifiers
// come with it (so Alt+q quits like q).
struct Chord {
  term::KeyCode code = term::KeyCode::Char;
  char32_t ch = 0;        // for KeyCode::Char
  std::uint8_t mods = 0;  // term::Modifier bits
};

// One row of the map: an action, its keys (up to three; unused ones have
// ch 0), and its help words. A row whose help is null is explained by the
// row before it, and its keys are listed on that row's help line ("n, N").
struct Binding {
  Action action;
  Chord keys[3];
  const char* help;
};

// The whole map, in the order the help lists it.
std::span<const Binding> key_map();

// The action of a key press; none for a key the map does not hold. Chords
// with modifiers are tried before the plain ones.
std::optional<Action> action_for(const term::Key& key);

// One line of help: the keys as written ("Ctrl+C, Esc, q") and what they do.
struct HelpLine {
  std::string keys;
  std::string action;
};
// The key map's help lines, in map order.
std::vector<HelpLine> key_help();
// The help window's lines: the key map's, an empty line, then those of the
// prompts and the windows.
std::vector<HelpLine> help_lines();
// The README's key table: a header, its rule, then one row per help line of
// the key map, each row ending in a line feed.
std::string key_table();

}  // namespace tui
