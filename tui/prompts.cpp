/*
 * Edits the text of a bottom-line prompt key by key and lays it out for drawing. The text belongs
 * to the caller, who also acts on Enter and Esc.
 */
#include "prompts.hpp"

#include "colours.hpp"
#include "term/utf8.hpp"
#include "term/widgets.hpp"

namespace tui {

Edit edit(std::string& text, const term::Key& key) {
  switch (key.code) {
    case term::KeyCode::Char:
      term::utf8::append(text, key.ch);
      return Edit::Changed;
    case term::KeyCode::Backspace:
      if (text.empty()) return Edit::Nothing;
      text.resize(term::utf8::last_start(text));
      return Edit::Changed;
    case term::KeyCode::Enter:
      return Edit::Enter;
    case term::KeyCode::Esc:
      return Edit::Esc;
    default:
      return Edit::Nothing;
  }
}

std::vector<term::Span> prompt_spans(std::string_view label, std::string_view text,
                                     std::size_t width) {
  using term::Style;
  // One column is kept for the cursor: width 20 and a label of 8 leave 11. A narrower screen gives
  // 0 instead of wrapping round.
  const std::size_t room = width > label.size() + 1 ? width - label.size() - 1 : 0;
  std::size_t start = term::fitting_tail(text, room);
  std::vector<term::Span> spans = {{std::string(label), Style{}.with_fg(colour::kPromptLabel)}};
  if (start > 0) {
    // The ellipsis takes a column itself, so the tail is measured again with one less.
    start = term::fitting_tail(text, room > 0 ? room - 1 : 0);
    spans.push_back({"\u2026", Style{}.with_fg(term::kDarkGrey)});
  }
  spans.push_back({std::string(text.substr(start)), Style{}});
  spans.push_back({"\u258c", Style{}.with_fg(term::kGrey)});
  return spans;
}

}  // namespace tui
