// The help window: every key in one list over the panes, made from the key
// map.

#include <algorithm>

#include "colours.hpp"
#include "keymap.hpp"
#include "window.hpp"

namespace tui {
namespace {

constexpr std::size_t kKeysWidth = 16;

}  // namespace

Window help_window() {
  const auto lines = help_lines();
  std::vector<std::string> texts;
  texts.reserve(lines.size());
  for (const auto& line : lines) {
    std::string keys = line.keys;
    keys.resize(std::max(keys.size(), kKeysWidth), ' ');
    texts.push_back(" " + keys + line.action);
  }
  Window w(WindowId::Help, Window::Kind::Text, "Keys", std::move(texts));
  w.style = [lines](std::size_t i) {
    std::string keys = lines[i].keys;
    keys.resize(std::max(keys.size(), kKeysWidth), ' ');
    return term::Line({{" " + keys, term::Style{}.with_fg(colour::kPromptLabel)},
                       {lines[i].action, term::Style{}}});
  };
  return w;
}

}  // namespace tui
