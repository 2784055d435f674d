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

// A match is drawn in black on yellow, keeping the rest of its style.
constexpr term::Color kMatchText = term::Color::rgb(0, 0, 0);

}  // namespace

std::string text_of(const term::Line& line) {
  std::string s;
  for (const auto& span : line.spans) s += span.text;
  return s;
}

std::optional<Hit> Searchable::forward(std::size_t from) const {
  from = std::min(from, count);
  if (auto at = first(from, count)) return Hit{*at, false};
  if (auto at = first(0, from)) return Hit{*at, true};
  return std::nullopt;
}

std::optional<Hit> Searchable::backward(std::size_t before) const {
  before = std::min(before, count);
  if (auto at = last(0, before)) return Hit{*at, false};
  if (auto at = last(before, count)) return Hit{*at, true};
  return std::nullopt;
}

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

void Tui::open_search() {
  search.typing = SearchPrompt::Typing{std::string(), focus, spot()};
}

std::optional<std::size_t> Tui::seek(const Matcher& m, std::size_t from, Toward toward) {
  PaneView& p = focused();
  const Searchable pane = p.searchable(session, m);
  const auto hit = toward == Toward::Next ? pane.forward(from) : pane.backward(from);
  if (!hit) return std::nullopt;
  if (hit->wrapped) note = "search wrapped";
  after(p.go_to(session, hit->at));
  return hit->at;
}

void Tui::back_to_start() {
  const Spot& from = search.typing->from;
  if (from.selection && !(session.selection && *session.selection == *from.selection))
    session.select(*from.selection);
  if (from.file && !(session.file && *session.file == *from.file)) session.open_file(*from.file);
  diff.restore(from.scroll);
  sync();
}

// Every change of the text searches again from where the search started;
// without a match the selection goes back there.
void Tui::search_typed() {
  const auto& typing = *search.typing;
  if (!typing.text.empty()) {
    const Matcher m(typing.text);
    const auto from = focused().position(session, typing.from);
    if (seek(m, from.value_or(0), Toward::Next)) return;
    note = "no match for " + typing.text;
  }
  back_to_start();
}

void Tui::search_again(Toward toward) {
  const bool forward = toward == Toward::Next;
  if (search.found.empty()) return;
  const Matcher m(search.found);
  const auto at = focused().position(session, spot());
  const std::size_t from = forward ? (at ? *at + 1 : 0) : at.value_or(0);
  if (!seek(m, from, toward)) note = "no match for " + search.found;
}

Tui::After Tui::handle_search_key(const term::Key& key) {
  switch (edit(search.typing->text, key)) {
    case Edit::Nothing:
      break;
    case Edit::Changed:
      search_typed();
      break;
    case Edit::Enter:
      if (!search.typing->text.empty()) search.found = search.typing->text;
      search.typing.reset();
      break;
    case Edit::Esc:
      back_to_start();
      search.typing.reset();
      break;
  }
  return After::Continue;
}

}  // namespace tui
