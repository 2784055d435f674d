// Search: the "/" prompt that moves the selection to the first match as the
// text is typed, n and N for the next and the previous match, and the
// highlighting of matches in the focused pane.

#include "search.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <cstring>
#include <functional>
#include <span>

#include "base/hex.hpp"
#include "colours.hpp"
#include "term/utf8.hpp"
#include "tui.hpp"

namespace tui {
namespace {

bool is_upper(char c) {
  return c >= 'A' && c <= 'Z';
}

// The first place of `needle` in bytes [from, to) of `hay`; npos when none.
std::size_t find_in(const std::string& hay, std::size_t from, std::size_t to,
                    std::string_view needle) {
  if (from >= to || to - from < needle.size()) return std::string::npos;
  const void* p = ::memmem(hay.data() + from, to - from, needle.data(), needle.size());
  return p ? static_cast<std::size_t>(static_cast<const char*>(p) - hay.data()) : std::string::npos;
}

std::string text_of(const term::Line& line) {
  std::string s;
  for (const auto& span : line.spans) s += span.text;
  return s;
}

// The position to go to, and whether the search went round the end of the
// pane to find it.
struct Hit {
  std::size_t at = 0;
  bool wrapped = false;
};

// A pane's search: its number of positions, and the first and the last match
// in a range of them.
struct Searchable {
  std::size_t count = 0;
  std::function<std::optional<std::size_t>(std::size_t, std::size_t)> first;
  std::function<std::optional<std::size_t>(std::size_t, std::size_t)> last;

  // The first match at or after `from`, going round the end.
  std::optional<Hit> forward(std::size_t from) const {
    from = std::min(from, count);
    if (auto at = first(from, count)) return Hit{*at, false};
    if (auto at = first(0, from)) return Hit{*at, true};
    return std::nullopt;
  }
  // The last match before `before`, going round the start.
  std::optional<Hit> backward(std::size_t before) const {
    before = std::min(before, count);
    if (auto at = last(0, before)) return Hit{*at, false};
    if (auto at = last(before, count)) return Hit{*at, true};
    return std::nullopt;
  }
};

// A Searchable over texts held in a list, scanned one by one.
Searchable over(std::vector<std::string> texts, const Matcher& m) {
  auto shared = std::make_shared<std::vector<std::string>>(std::move(texts));
  Searchable s;
  s.count = shared->size();
  s.first = [shared, &m](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    for (std::size_t i = from; i < to; ++i)
      if (m.find((*shared)[i]) != std::string::npos) return i;
    return std::nullopt;
  };
  s.last = [shared, &m](std::size_t from, std::size_t to) -> std::optional<std::size_t> {
    for (std::size_t i = to; i > from; --i)
      if (m.find((*shared)[i - 1]) != std::string::npos) return i - 1;
    return std::nullopt;
  };
  return s;
}

// A match is drawn in black on yellow, keeping the rest of its style.
constexpr term::Color kMatchText = term::Color::rgb(0, 0, 0);

}  // namespace

std::string fold(std::string_view text) {
  std::string out(text);
  for (char& c : out)
    if (is_upper(c)) c = static_cast<char>(c - 'A' + 'a');
  return out;
}

Matcher::Matcher(std::string_view needle) {
  folds_ = std::none_of(needle.begin(), needle.end(), is_upper);
  needle_ = folds_ ? fold(needle) : std::string(needle);
  if (needle.empty() || needle.size() > 40) return;
  // An odd last digit is read as the high half of its byte.
  std::string digits(needle);
  if (digits.size() % 2 != 0) digits += '0';
  hex_ = seltra::base::hex::decode(digits, std::span(id_bytes_.data(), digits.size() / 2));
  if (!hex_) id_bytes_ = {};
}

std::size_t Matcher::find(std::string_view text, std::size_t from) const {
  if (from > text.size()) return std::string::npos;
  if (!folds_) return text.find(needle_, from);
  return fold(text).find(needle_, from);
}

bool HistoryIndex::fits(const seltra::Session& session) const {
  return built_ && list_ == session.commits.data() && size_ == session.commits.size() &&
         head_ == session.head;
}

void HistoryIndex::build(const seltra::Session& session) {
  text_.clear();
  ids_.clear();
  starts_.clear();
  starts_.reserve(session.commits.size() + 1);
  ids_.reserve(session.commits.size());
  for (const auto& c : session.commits) {
    starts_.push_back(text_.size());
    text_ += c.summary;
    text_ += '\n';
    text_ += c.author;
    text_ += '\n';
    for (const auto& label : c.labels) {
      text_ += label;
      text_ += '\n';
    }
    ids_.push_back(c.id.bytes);
  }
  starts_.push_back(text_.size());
  folded_ = fold(text_);
  list_ = session.commits.data();
  size_ = session.commits.size();
  head_ = session.head;
  built_ = true;
}

std::optional<std::size_t> HistoryIndex::first(const Matcher& m, std::size_t from,
                                               std::size_t to) const {
  to = std::min(to, starts_.size() - 1);
  if (from >= to || m.empty()) return std::nullopt;
  std::optional<std::size_t> found;
  // The needle holds no line feed, and every field ends in one: a match
  // never spans two fields or two commits.
  const std::size_t at =
      find_in(m.folds() ? folded_ : text_, starts_[from], starts_[to], m.needle());
  if (at != std::string::npos)
    found = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                     starts_.begin()) -
            1;
  if (m.hex()) {
    // An id matches when its digits begin with the needle's: compare the
    // whole bytes the needle gives, then the half byte of an odd last digit.
    const auto& want = m.id_bytes();
    const std::size_t whole = m.needle().size() / 2;
    const bool half = m.needle().size() % 2 != 0;
    const std::size_t end = found ? *found : to;
    for (std::size_t row = from; row < end; ++row) {
      const auto& id = ids_[row];
      if (std::memcmp(id.data(), want.data(), whole) == 0 &&
          (!half || (id[whole] & 0xF0) == want[whole])) {
        found = row;
        break;
      }
    }
  }
  return found;
}

std::optional<std::size_t> HistoryIndex::last(const Matcher& m, std::size_t from,
                                              std::size_t to) const {
  // Backwards a block of commits at a time, the last match of a block found
  // by searching on after each match in it.
  constexpr std::size_t kBlock = 1024;
  to = std::min(to, starts_.size() - 1);
  for (std::size_t hi = to; hi > from;) {
    const std::size_t lo = hi - from > kBlock ? hi - kBlock : from;
    if (auto found = first(m, lo, hi)) {
      while (auto next = first(m, *found + 1, hi)) found = next;
      return found;
    }
    hi = lo;
  }
  return std::nullopt;
}

void mark(term::Line& line, std::size_t begin, std::size_t end) {
  if (begin >= end) return;
  std::vector<term::Span> out;
  out.reserve(line.spans.size() + 2);
  std::size_t at = 0;  // where the current span starts in the line's text
  for (auto& span : line.spans) {
    const std::size_t size = span.text.size();
    const std::size_t b = std::clamp(begin, at, at + size) - at;
    const std::size_t e = std::clamp(end, at, at + size) - at;
    if (b == e) {
      out.push_back(std::move(span));
    } else {
      term::Style marked = span.style;
      marked.fg = kMatchText;
      marked.bg = colour::kYellow;
      if (b > 0) out.push_back({span.text.substr(0, b), span.style});
      out.push_back({span.text.substr(b, e - b), marked});
      if (e < size) out.push_back({span.text.substr(e), span.style});
    }
    at += size;
  }
  line.spans = std::move(out);
}

void highlight(term::Line& line, const Matcher& m, std::size_t from, std::size_t to) {
  if (m.empty()) return;
  const std::string text = text_of(line);
  to = std::min(to, text.size());
  const std::string hay = m.folds() ? fold(text) : text;
  std::vector<std::pair<std::size_t, std::size_t>> found;
  for (std::size_t at = hay.find(m.needle(), from);
       at != std::string::npos && at + m.needle().size() <= to;
       at = hay.find(m.needle(), at + m.needle().size()))
    found.emplace_back(at, at + m.needle().size());
  for (const auto& [b, e] : found) mark(line, b, e);
}

// The text that the search looks for in the focused pane: the open prompt's,
// or the last one confirmed.
std::string_view Tui::pattern() const {
  return search ? std::string_view(search->text) : std::string_view(found);
}

void Tui::open_search() {
  search = Search{std::string(), focus, session.selection, session.file, scroll};
}

namespace {

// The commit, Files entry or Diff line that a pane is at, for a selection,
// a selected file and a scroll position; none before the first.
std::optional<std::size_t> position(Pane pane, const seltra::Session& s,
                                    const std::optional<seltra::Selection>& selection,
                                    const std::optional<seltra::FileRef>& file,
                                    std::uint16_t scroll) {
  switch (pane) {
    case Pane::History:
      if (!selection || selection->is_working()) return std::nullopt;
      return selection->index;
    case Pane::Files: {
      if (!file) return std::nullopt;
      const auto order = s.file_order();
      const auto it = std::find(order.begin(), order.end(), *file);
      if (it == order.end()) return std::nullopt;
      return static_cast<std::size_t>(it - order.begin());
    }
    case Pane::Diff:
      return scroll;
  }
  return std::nullopt;
}

}  // namespace

std::optional<std::size_t> Tui::seek(const Matcher& m, std::size_t from, Toward toward) {
  Searchable pane;
  switch (focus) {
    case Pane::History:
      if (!history_index_.fits(session)) {
        // Rows listed from the commit-graph may have their texts still to read.
        session.tell(0, session.commits.size());
        history_index_.build(session);
      }
      pane.count = session.commits.size();
      pane.first = [&](std::size_t a, std::size_t b) { return history_index_.first(m, a, b); };
      pane.last = [&](std::size_t a, std::size_t b) { return history_index_.last(m, a, b); };
      break;
    case Pane::Files: {
      std::vector<std::string> texts;
      for (const auto& ref : session.file_order()) {
        texts.push_back(ref.kind == seltra::FileRef::Kind::Commit
                            ? seltra::diff::label(session.files[ref.index])
                            : session.changes.of(ref.side)[ref.index].label);
      }
      pane = over(std::move(texts), m);
      break;
    }
    case Pane::Diff: {
      std::vector<std::string> texts;
      for (const auto& line : details_window(0, SIZE_MAX)) texts.push_back(text_of(line));
      for (const auto& line : diff_window(session, 0, SIZE_MAX)) texts.push_back(text_of(line));
      pane = over(std::move(texts), m);
      break;
    }
  }
  const auto hit = toward == Toward::Next ? pane.forward(from) : pane.backward(from);
  if (!hit) return std::nullopt;
  if (hit->wrapped) note = "search wrapped";
  go_to(hit->at);
  return hit->at;
}

void Tui::go_to(std::size_t at) {
  switch (focus) {
    case Pane::History: {
      const auto target = seltra::Selection::commit(at);
      if (!(session.selection && *session.selection == target)) session.select(target);
      follow_diff();
      break;
    }
    case Pane::Files: {
      const auto order = session.file_order();
      if (at >= order.size()) return;
      if (!(session.file && *session.file == order[at])) session.open_file(order[at]);
      follow_diff();
      break;
    }
    case Pane::Diff:
      follows_ = false;
      scroll = static_cast<std::uint16_t>(std::min<std::size_t>(at, 65535));
      break;
  }
  sync();
}

void Tui::back_to_start() {
  const Search& from = *search;
  if (from.selection && !(session.selection && *session.selection == *from.selection))
    session.select(*from.selection);
  if (from.file && !(session.file && *session.file == *from.file)) session.open_file(*from.file);
  scroll = from.scroll;
  follows_ = false;
  sync();
}

// Every change of the text searches again from where the search started;
// without a match the selection goes back there.
void Tui::search_typed() {
  if (!search->text.empty()) {
    const Matcher m(search->text);
    const auto from = position(focus, session, search->selection, search->file, search->scroll);
    if (seek(m, from.value_or(0), Toward::Next)) return;
    note = "no match for " + search->text;
  }
  back_to_start();
}

void Tui::search_again(Toward toward) {
  const bool forward = toward == Toward::Next;
  if (found.empty()) return;
  const Matcher m(found);
  const auto at = position(focus, session, session.selection, session.file, scroll);
  const std::size_t from = forward ? (at ? *at + 1 : 0) : at.value_or(0);
  if (!seek(m, from, toward)) note = "no match for " + found;
}

Tui::After Tui::handle_search_key(const term::Key& key) {
  switch (key.code) {
    case term::KeyCode::Char:
      term::utf8::append(search->text, key.ch);
      search_typed();
      break;
    case term::KeyCode::Backspace:
      if (search->text.empty()) break;
      search->text.resize(term::utf8::last_start(search->text));
      search_typed();
      break;
    case term::KeyCode::Enter:
      if (!search->text.empty()) found = search->text;
      search.reset();
      break;
    case term::KeyCode::Esc:
      back_to_start();
      search.reset();
      break;
    default:
      break;
  }
  return After::Continue;
}

// Matches in a History row: in the labels and the summary, and the id's
// digits when the id begins with the text.
void Tui::highlight_commit(term::Line& line, const seltra::history::Commit& commit,
                           std::size_t graph) const {
  const Matcher m(pattern());
  if (focus != Pane::History || m.empty() || line.spans.size() < 2) return;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= graph && i < line.spans.size(); ++i)
    from += line.spans[i].text.size();
  const std::size_t id_span = from + [&] {
    std::size_t n = 0;
    for (std::size_t i = graph + 1; i + 1 < line.spans.size(); ++i) n += line.spans[i].text.size();
    return n;
  }();
  highlight(line, m, from, id_span);
  if (m.hex() && commit.id.hex().starts_with(fold(m.needle()))) {
    const std::size_t digits = std::min<std::size_t>(m.needle().size(), 8);
    mark(line, id_span + 2, id_span + 2 + digits);  // after the two spaces
  }
}

// Matches in a Files item: in its path, after the glyph and the space.
void Tui::highlight_file(term::Line& line) const {
  const Matcher m(pattern());
  if (focus != Pane::Files || m.empty() || line.spans.empty()) return;
  const std::size_t space = line.spans[0].text.find(' ');
  if (space != std::string::npos) highlight(line, m, space + 1);
}

void Tui::highlight_diff(std::vector<term::Line>& lines) const {
  const Matcher m(pattern());
  if (focus != Pane::Diff || m.empty()) return;
  for (auto& line : lines) highlight(line, m);
}

}  // namespace tui
