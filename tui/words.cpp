// The window of git's words: all that git said last, line by line.

#include <limits>
#include <string_view>

#include "window.hpp"

namespace tui {

Window words_window(const std::string& text) {
  std::vector<std::string> lines;
  std::string_view rest = text;
  for (;;) {
    const std::size_t end = rest.find('\n');
    std::string_view line = rest.substr(0, end);
    // A progress line starts over after each carriage return: what stands
    // after the last one is what a terminal shows of it.
    if (line.ends_with('\r')) line.remove_suffix(1);
    if (const std::size_t back = line.rfind('\r'); back != std::string_view::npos)
      line.remove_prefix(back + 1);
    lines.emplace_back(line);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + 1);
  }
  Window w(WindowId::Words, Window::Kind::Text, "git", std::move(lines));
  w.max_width = std::numeric_limits<std::uint16_t>::max();
  return w;
}

}  // namespace tui
