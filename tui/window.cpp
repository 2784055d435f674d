/*
 * A window over the panes, either plain text that scrolls or a list with one selected row and a
 * filter typed after "/". The whole set of lines stays in texts_, while shown_ holds the indices
 * of those the filter keeps, so a row on the screen becomes a line only through shown_. Keys
 * change the filter, the selection or the offset here, but closing the window and acting on a
 * choice are left to the caller through the returned Outcome. Drawing records in rows_ how many
 * rows fit, and paging and the scroll limit use that number until the next draw.
 */
#include "window.hpp"

#include <algorithm>

#include "colours.hpp"
#include "prompts.hpp"
#include "search.hpp"

namespace tui {
namespace {

using term::KeyCode;

// The columns of a text made of ASCII and en dashes.
std::uint16_t columns(const std::string& s) {
  // An en dash takes three bytes in UTF-8, the first being 0xE2, but one column, so two bytes are
  // taken off for each: " 1–10 of 34 " has 14 bytes and 12 columns.
  const auto dashes = static_cast<std::size_t>(std::count(s.begin(), s.end(), '\xe2'));
  return static_cast<std::uint16_t>(s.size() - 2 * dashes);
}

// How many rows a key moves a window by (negative: up), for a page of
// `page` rows and a whole list of fewer than `all`; none for other keys.
std::optional<std::ptrdiff_t> motion(const term::Key& key, std::ptrdiff_t page,
                                     std::ptrdiff_t all) {
  switch (key.code) {
    case KeyCode::Up:
      return -1;
    case KeyCode::Down:
      return 1;
    case KeyCode::PageUp:
      return -page;
    case KeyCode::PageDown:
      return page;
    case KeyCode::Home:
      // Home and End move by more than the list can hold and rely on scroll_by to clamp the
      // result.
      return -all;
    case KeyCode::End:
      return all;
    case KeyCode::Char:
      return key.ch == U'k'   ? std::optional<std::ptrdiff_t>(-1)
             : key.ch == U'j' ? std::optional<std::ptrdiff_t>(1)
             : key.ch == U'g' ? std::optional<std::ptrdiff_t>(-all)
             : key.ch == U'G' ? std::optional<std::ptrdiff_t>(all)
                              : std::nullopt;
    default:
      return std::nullopt;
  }
}

}  // namespace

Window::Window(WindowId id, Kind kind, std::string title, std::vector<std::string> texts)
    : id_(id), kind_(kind), title_(std::move(title)), texts_(std::move(texts)) {
  refilter(false);
}

// Returns an index into texts_, not a row of shown_, so it still names the same line when the
// filter changes.
std::optional<std::size_t> Window::chosen() const {
  if (kind_ != Kind::List || !list_.selected || *list_.selected >= shown_.size())
    return std::nullopt;
  return shown_[*list_.selected];
}

// At least 1, so that the page keys still move when no row fits.
std::size_t Window::page() const {
  return std::max<std::size_t>(rows_, 1);
}

// With `narrower`, shown_ must already hold every match of the shorter filter, since rows are only
// erased from it; otherwise it starts again from all the lines. Either way the indices stay in
// ascending order.
void Window::refilter(bool narrower) {
  const std::optional<std::size_t> was = chosen();
  if (!narrower) {
    shown_.resize(texts_.size());
    for (std::size_t i = 0; i < shown_.size(); ++i) shown_[i] = i;
  }
  if (!filter_.empty()) {
    // A longer filter only narrows what the shorter one kept.
    const Matcher m(filter_);
    // The folded copies are made once, at the first filter that needs them, and serve until
    // replace() drops them.
    if (m.folds() && folded_.empty()) {
      folded_.reserve(texts_.size());
      for (const auto& text : texts_) folded_.push_back(fold(text));
    }
    const auto& hay = m.folds() ? folded_ : texts_;
    std::erase_if(shown_,
                  [&](std::size_t i) { return hay[i].find(m.needle()) == std::string::npos; });
  }
  if (kind_ == Kind::Text) {
    list_ = {};
    return;
  }
  // The selection stays on its line while the line is listed.
  const auto it = was ? std::find(shown_.begin(), shown_.end(), *was) : shown_.end();
  if (it != shown_.end()) {
    list_.selected = static_cast<std::size_t>(it - shown_.begin());
  } else {
    list_.select(shown_.empty() ? std::nullopt : std::optional<std::size_t>(0));
  }
}

void Window::scroll_by(std::ptrdiff_t rows) {
  const auto n = static_cast<std::ptrdiff_t>(shown_.size());
  if (kind_ == Kind::List) {
    if (n == 0) return;
    const auto at = static_cast<std::ptrdiff_t>(list_.selected.value_or(0)) + rows;
    list_.selected = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at, 0, n - 1));
    return;
  }
  // The last offset still fills the page: 34 lines with 10 rows give 24, where End stops. A text
  // shorter than the page stays at 0.
  const std::ptrdiff_t last = std::max<std::ptrdiff_t>(n - static_cast<std::ptrdiff_t>(page()), 0);
  const auto at = static_cast<std::ptrdiff_t>(list_.offset) + rows;
  list_.offset = static_cast<std::size_t>(std::clamp<std::ptrdiff_t>(at, 0, last));
}

Window::Outcome Window::key(const term::Key& key) {
  const bool edits = key.code == KeyCode::Char || key.code == KeyCode::Backspace ||
                     key.code == KeyCode::Enter || key.code == KeyCode::Esc;
  // While the filter is typed, letters such as j and q belong to it, so this comes before the
  // movement and closing keys. Arrows and page keys fall through and still move the selection.
  if (filtering_ && edits) {
    const std::string before = filter_;
    switch (edit(filter_, key)) {
      case Edit::Nothing:
        break;
      case Edit::Changed:
        // A character added at the end narrows the rows already kept; after Backspace the text no
        // longer starts with the old one, and all lines are looked at again.
        refilter(filter_.starts_with(before));
        break;
      case Edit::Enter:
        // The filter stays in force, so a second Enter chooses from the narrowed list.
        filtering_ = false;
        break;
      case Edit::Esc:
        filtering_ = false;
        filter_.clear();
        refilter(false);
        break;
    }
    return Outcome::Taken;
  }
  if (const auto rows = motion(key, static_cast<std::ptrdiff_t>(page()),
                               static_cast<std::ptrdiff_t>(texts_.size()) + 1)) {
    scroll_by(*rows);
    return Outcome::Taken;
  }
  if (key.code == KeyCode::Esc || (key.code == KeyCode::Char && key.ch == U'q'))
    return Outcome::Closed;
  if (key.code == KeyCode::Enter) return chosen() ? Outcome::Chosen : Outcome::Ignored;
  if (key.code == KeyCode::Char && key.ch == U'/' && kind_ == Kind::List) {
    filtering_ = true;
    return Outcome::Taken;
  }
  return Outcome::Ignored;
}

void Window::replace(std::vector<std::string> texts, std::optional<std::size_t> select) {
  const std::size_t was = list_.selected.value_or(0);
  texts_ = std::move(texts);
  folded_.clear();
  // Dropped before refilter(), which would otherwise look for the old line's index among the new
  // lines, where it may mean another one.
  list_.selected.reset();
  refilter(false);
  if (kind_ != Kind::List || shown_.empty()) return;
  const auto it = select ? std::find(shown_.begin(), shown_.end(), *select) : shown_.end();
  // Without `select`, or when the filter hides that line, the selection keeps its row number: row
  // 4 of a list now 3 rows long becomes row 2. The return above for an empty list keeps the
  // subtraction from wrapping.
  list_.selected = it != shown_.end() ? static_cast<std::size_t>(it - shown_.begin())
                                      : std::min(was, shown_.size() - 1);
}

void Window::draw(term::Buffer& frame, term::Rect screen) {
  const bool prompt = kind_ == Kind::List && (filtering_ || !filter_.empty());
  // The size follows all the lines, not those the filter keeps, so that the
  // window stands still while the filter is typed.
  const std::size_t lines = std::max<std::size_t>(texts_.size(), kind_ == Kind::List ? 1 : 0);
  const auto width = static_cast<std::uint16_t>(std::min<int>(screen.width, max_width));
  const auto height = static_cast<std::uint16_t>(
      std::min<std::size_t>(screen.height, lines + 2 + (prompt ? 1 : 0)));
  const term::Rect area{static_cast<std::uint16_t>(screen.x + (screen.width - width) / 2),
                        static_cast<std::uint16_t>(screen.y + (screen.height - height) / 2), width,
                        height};
  if (area.empty()) return;
  // Blanks written as text, so that a wide character cut by the window's
  // edge loses its other half too.
  const std::string blank(area.width, ' ');
  for (std::uint16_t y = area.y; y < area.bottom(); ++y)
    frame.set_string(area.x, y, blank, term::Style{}, area.width, area.x);
  term::Block{title_, term::Style{}.with_fg(colour::kFocused), term::Style{}}.render(frame, area);
  term::Rect inner = term::Block::inner(area);
  if (prompt && inner.height > 0) {
    inner.height = static_cast<std::uint16_t>(inner.height - 1);
    term::Line line;
    if (filtering_) {
      line.spans = prompt_spans("/", filter_, inner.width);
    } else {
      line.spans = {{"/", term::Style{}.with_fg(colour::kPromptLabel)}, {filter_, term::Style{}}};
    }
    frame.set_line(inner.x, inner.bottom(), line, inner.width);
  }
  // Set after the prompt has taken its row and before scroll_by(0) below, which derives its limit
  // from it.
  rows_ = inner.height;
  auto item = [&](std::size_t i) {
    // The style callback gets the line's index in texts_, so its owner can look up its own data
    // whatever the filter hides.
    const std::size_t at = shown_[i];
    return style ? style(at) : term::Line(texts_[at], term::Style{});
  };
  if (kind_ == Kind::List) {
    term::render_list(frame, inner, shown_.size(), item, list_);
  } else {
    scroll_by(0);  // within bounds at this size
    for (std::size_t i = list_.offset; i < shown_.size() && i - list_.offset < inner.height; ++i)
      frame.set_line(inner.x, static_cast<std::uint16_t>(inner.y + (i - list_.offset)), item(i),
                     inner.width);
  }
  // Which lines are shown, when not all of them are: "1–10 of 34".
  if (shown_.size() > inner.height && inner.height > 0) {
    const std::size_t last = std::min(list_.offset + inner.height, shown_.size());
    const std::string count = " " + std::to_string(list_.offset + 1) + "\u2013" +
                              std::to_string(last) + " of " + std::to_string(shown_.size()) + " ";
    const std::uint16_t cols = columns(count);
    // The count sits on the bottom border, two columns in from the right edge; 12 columns of it
    // need a window at least 16 wide, else it is left out.
    if (area.width >= cols + 4)
      frame.set_string(static_cast<std::uint16_t>(area.right() - cols - 2),
                       static_cast<std::uint16_t>(area.bottom() - 1), count, term::Style{}, cols,
                       0);
  }
}

}  // namespace tui
