// The help window: every key in one list over the panes.

#include <algorithm>

#include "colours.hpp"
#include "term/widgets.hpp"
#include "tui.hpp"

namespace tui {
namespace {

struct HelpLine {
  const char* keys;
  const char* action;
};

// Every key that acts while the prompts are closed, then the prompts' keys.
// A key added to the key map is added here too.
constexpr HelpLine kHelp[] = {
    {"Up, k", "move up in the focused pane"},
    {"Down, j", "move down in the focused pane"},
    {"Page Up", "scroll the Diff pane up by 16 lines"},
    {"Page Down", "scroll the Diff pane down by 16 lines"},
    {"Tab", "focus the next pane: History, Files, Diff"},
    {"Shift+Tab", "focus the previous pane"},
    {"Home, g", "go to the first row of the focused pane"},
    {"End, G", "go to the last row of the focused pane"},
    {"/", "search the focused pane as you type"},
    {"n, N", "go to the next, the previous match"},
    {"i", "show or hide the commit's details in the Diff pane"},
    {"w", "draw every lane of the graph, or its first 12"},
    {"y", "copy the commit's full id to the clipboard"},
    {"c", "open the commit prompt"},
    {"C", "commit with git on the terminal (your editor)"},
    {"s", "stage or unstage the selected working-tree file"},
    {"r", "reload and select the first row"},
    {"?", "show this list; any key closes it"},
    {"Ctrl+Z", "suspend"},
    {"Ctrl+C, Esc, q", "quit"},
    {"", ""},
    {"commit prompt", "Enter commits, Esc discards, Backspace deletes"},
    {"search prompt", "Enter keeps the match, Esc goes back"},
};

constexpr std::uint16_t kKeysWidth = 16;

}  // namespace

void Tui::draw_help(term::Buffer& frame) const {
  const term::Rect screen = frame.area();
  const auto width = static_cast<std::uint16_t>(std::min<int>(screen.width, 72));
  const auto height =
      static_cast<std::uint16_t>(std::min<std::size_t>(screen.height, std::size(kHelp) + 2));
  const term::Rect area{static_cast<std::uint16_t>(screen.x + (screen.width - width) / 2),
                        static_cast<std::uint16_t>(screen.y + (screen.height - height) / 2), width,
                        height};
  if (area.empty()) return;
  // Blanks written as text, so that a wide character cut by the window's
  // edge loses its other half too.
  const std::string blank(area.width, ' ');
  for (std::uint16_t y = area.y; y < area.bottom(); ++y)
    frame.set_string(area.x, y, blank, term::Style{}, area.width, area.x);
  term::Block{"Keys", term::Style{}.with_fg(colour::kFocused), term::Style{}}.render(frame, area);
  const term::Rect inner = term::Block::inner(area);
  std::uint16_t y = inner.y;
  for (const auto& line : kHelp) {
    if (y >= inner.bottom()) break;
    std::string keys = line.keys;
    keys.resize(std::max<std::size_t>(keys.size(), kKeysWidth), ' ');
    const term::Line text(
        {{" " + keys, term::Style{}.with_fg(colour::kPromptLabel)}, {line.action, term::Style{}}});
    frame.set_line(inner.x, y++, text, inner.width);
  }
}

}  // namespace tui
