// The help window: every key in one list over the panes, made from the key
// map.

#include <algorithm>

#include "colours.hpp"
#include "keymap.hpp"
#include "prompts.hpp"
#include "term/widgets.hpp"

namespace tui {
namespace {

constexpr std::uint16_t kKeysWidth = 16;

}  // namespace

void HelpWindow::draw(term::Buffer& frame) const {
  const auto lines = help_lines();
  const term::Rect screen = frame.area();
  const auto width = static_cast<std::uint16_t>(std::min<int>(screen.width, 72));
  const auto height =
      static_cast<std::uint16_t>(std::min<std::size_t>(screen.height, lines.size() + 2));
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
  for (const auto& line : lines) {
    if (y >= inner.bottom()) break;
    std::string keys = line.keys;
    keys.resize(std::max<std::size_t>(keys.size(), kKeysWidth), ' ');
    const term::Line text(
        {{" " + keys, term::Style{}.with_fg(colour::kPromptLabel)}, {line.action, term::Style{}}});
    frame.set_line(inner.x, y++, text, inner.width);
  }
}

}  // namespace tui
