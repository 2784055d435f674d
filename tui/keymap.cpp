/*
 * Keeps one constant table that pairs actions with chords and help words, and answers both key
 * lookups and help texts from it. A key press goes through action_for, which walks the table
 * twice, chords with modifiers first, and returns the first match. The help walks the same table
 * once in order: key_help joins rows without words to the line before them, and help_lines and
 * key_table build on its result. The table never changes, so the functions need no order of calls,
 * but a row's place decides where the help lists it.
 */
#include "keymap.hpp"

#include <iterator>

#include "term/utf8.hpp"

namespace tui {
namespace {

using term::KeyCode;

constexpr Chord key(KeyCode code) {
  return {code, 0, 0};
}
constexpr Chord ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
// The letter is given in lower case, because matches() compares ch exactly; name() raises it for
// display, so c is shown as Ctrl+C.
constexpr Chord ctrl(char32_t c) {
  return {KeyCode::Char, c, term::kCtrl};
}

// Ctrl+Z stops the program as it would without raw mode. A new key goes on a
// key that does nothing yet.
constexpr Binding kKeyMap[] = {
    {Action::Up, {key(KeyCode::Up), ch(U'k')}, "move up in the focused pane"},
    {Action::Down, {key(KeyCode::Down), ch(U'j')}, "move down in the focused pane"},
    {Action::PageUp, {key(KeyCode::PageUp)}, "scroll the Diff pane up by 16 lines"},
    {Action::PageDown, {key(KeyCode::PageDown)}, "scroll the Diff pane down by 16 lines"},
    {Action::PageForward, {ctrl(U'f')}, "move the focused pane down, up by its height"},
    {Action::PageBack, {ctrl(U'b')}, nullptr},
    {Action::HalfPageDown, {ctrl(U'd')}, "move the focused pane down, up by half its height"},
    {Action::HalfPageUp, {ctrl(U'u')}, nullptr},
    {Action::FocusNext, {key(KeyCode::Tab)}, "focus the next pane: History, Files, Diff"},
    {Action::FocusPrevious, {key(KeyCode::BackTab)}, "focus the previous pane"},
    {Action::First, {key(KeyCode::Home), ch(U'g')}, "go to the first row of the focused pane"},
    {Action::Last, {key(KeyCode::End), ch(U'G')}, "go to the last row of the focused pane"},
    {Action::Search, {ch(U'/')}, "search the focused pane as you type"},
    {Action::Next, {ch(U'n')}, "go to the next, the previous match"},
    {Action::Previous, {ch(U'N')}, nullptr},
    {Action::Details, {ch(U'i')}, "show or hide the commit's details in the Diff pane"},
    {Action::WideGraph, {ch(U'w')}, "draw every lane of the graph, or its first 12"},
    {Action::Copy, {ch(U'y')}, "copy the commit's full id to the clipboard"},
    {Action::Words, {ch(U'o')}, "show all git said last (a failure or the output)"},
    {Action::Head, {ch(U'@')}, "go to HEAD's commit (its label: [@branch] or [HEAD])"},
    {Action::References, {ch(U'B')}, "branches, remote branches, tags: switch, new, delete"},
    {Action::Stashes, {ch(U'z')}, "the stash's entries: apply, pop, drop"},
    {Action::StashPush, {ch(U'Z')}, "stash everything, untracked files too"},
    {Action::Prompt, {ch(U'c')}, "open the commit prompt"},
    {Action::CommitOnTerminal, {ch(U'C')}, "commit with git on the terminal (your editor)"},
    {Action::Stage, {ch(U's')}, "stage or unstage the selected working-tree file"},
    {Action::StageHunk, {ch(U'u')}, "stage or unstage the hunk, the line at the cursor"},
    {Action::StageLine, {ch(U'1')}, nullptr},
    {Action::Mark, {ch(U'v')}, "mark lines from here to the cursor for u, 1 and d"},
    {Action::StageAll, {ch(U'a')}, "stage all listed changes, or unstage all staged"},
    {Action::Discard, {ch(U'd')}, "discard the hunk, the lines or file; U brings back"},
    {Action::BringBack, {ch(U'U')}, nullptr},
    {Action::Reload, {ch(U'r')}, "reload and select the first row"},
    {Action::Help, {ch(U'?')}, "show this list (j, k scroll it); other keys close it"},
    {Action::Suspend, {ctrl(U'z')}, "suspend"},
    {Action::Quit, {ctrl(U'c'), key(KeyCode::Esc), ch(U'q')}, "quit"},
};

// The keys of the prompts and the windows, listed after the map in the help
// window.
constexpr const char* kModeHelp[][2] = {
    {"commit prompt", "Enter commits, Esc discards, Backspace deletes"},
    {"search prompt", "Enter keeps the match, Esc goes back"},
    {"in a window", "j, k, Page keys, Home, End move; Esc, q close it"},
    {"references", "Enter switches (tag: its commit), n N new, D deletes"},
    {"stashes", "Enter: its row; a applies, p pops, D drops"},
    {"a y/N question", "y answers yes; any other key keeps everything"},
};

// A row that lists fewer than three chords has the rest default-initialised to Char with ch 0,
// which marks them empty. Named keys have ch 0 too, so the code has to be looked at first.
bool used(const Chord& c) {
  return c.code != KeyCode::Char || c.ch != 0;
}

bool matches(const Chord& c, const term::Key& k) {
  // An empty slot is refused before anything else, or a Char key with ch 0 would match it.
  if (!used(c) || c.code != k.code) return false;
  // The character is compared exactly, so g and G are separate keys.
  if (c.code == KeyCode::Char && c.ch != k.ch) return false;
  // Held modifiers beyond those asked for do no harm: Ctrl+Alt+C masked with kCtrl leaves kCtrl,
  // and so still matches Ctrl+C.
  return c.mods == 0 || (k.mods & c.mods) == c.mods;
}

std::string name(const Chord& c) {
  switch (c.code) {
    case KeyCode::Char: {
      std::string s;
      if (c.mods & term::kCtrl) s += "Ctrl+";
      if (c.mods & term::kAlt) s += "Alt+";
      // Only a letter with Ctrl is raised: c is 99 - 97 + 65 = 67, C. Without Ctrl the case stays,
      // since it tells two bindings apart.
      const char32_t shown =
          (c.mods & term::kCtrl) && c.ch >= U'a' && c.ch <= U'z' ? c.ch - U'a' + U'A' : c.ch;
      if (shown == U' ') {
        s += "Space";
      } else {
        term::utf8::append(s, shown);
      }
      return s;
    }
    case KeyCode::Enter:
      return "Enter";
    case KeyCode::Tab:
      return "Tab";
    case KeyCode::BackTab:
      return "Shift+Tab";
    case KeyCode::Backspace:
      return "Backspace";
    case KeyCode::Esc:
      return "Esc";
    case KeyCode::Up:
      return "Up";
    case KeyCode::Down:
      return "Down";
    case KeyCode::Left:
      return "Left";
    case KeyCode::Right:
      return "Right";
    case KeyCode::Home:
      return "Home";
    case KeyCode::End:
      return "End";
    case KeyCode::PageUp:
      return "Page Up";
    case KeyCode::PageDown:
      return "Page Down";
    case KeyCode::Insert:
      return "Insert";
    case KeyCode::Delete:
      return "Delete";
    // Here ch holds the key's number, not a character: 5 gives F5.
    case KeyCode::F: {
      std::string s = "F";
      s += std::to_string(static_cast<unsigned>(c.ch));
      return s;
    }
  }
  return "?";
}

}  // namespace

std::span<const Binding> key_map() {
  return kKeyMap;
}

std::optional<Action> action_for(const term::Key& key) {
  // Plain chords ignore modifiers, so a single pass would give Ctrl+Z to the z row (Stashes),
  // which stands before Suspend, and Ctrl+C to Prompt instead of Quit.
  for (bool modified : {true, false})
    for (const auto& b : kKeyMap)
      for (const auto& c : b.keys)
        if ((c.mods != 0) == modified && matches(c, key)) return b.action;
  return std::nullopt;
}

std::vector<HelpLine> key_help() {
  std::vector<HelpLine> lines;
  for (const auto& b : kKeyMap) {
    // Next opens a line with "n", then Previous, whose help is null, adds to it: "n, N". The test
    // for empty lines gives even a wordless first row a line, so that back() below is valid.
    if (b.help || lines.empty()) lines.push_back({std::string(), b.help ? b.help : ""});
    for (const auto& c : b.keys) {
      if (!used(c)) continue;
      std::string& keys = lines.back().keys;
      if (!keys.empty()) keys += ", ";
      keys += name(c);
    }
  }
  return lines;
}

std::vector<HelpLine> help_lines() {
  auto lines = key_help();
  lines.push_back({});
  for (const auto& p : kModeHelp) lines.push_back({p[0], p[1]});
  return lines;
}

std::string key_table() {
  std::string out = "| Key | Action |\n|---|---|\n";
  // The texts go in unescaped, so a | in a chord or in the help words would split the table's
  // cell.
  for (const auto& line : key_help()) out += "| " + line.keys + " | " + line.action + " |\n";
  return out;
}

}  // namespace tui
