// Search: the "/" prompt that moves the selection to the first match as the
// text is typed, n and N for the next and the previous match, and the
// highlighting of matches in the focused pane.

#include "search.hpp"

#include <string.h>  // memmem

#include <algorithm>
#include <chrono>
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

// How long each of the loop's slices of a search that reads rows lasts,
// and each step of it between looks at the terminal.
constexpr std::chrono::milliseconds kSearchSlice{6};
constexpr std::chrono::milliseconds kSearchStep{1};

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

Answer Searchable::answer(std::size_t from, Toward toward) const {
  const auto hit = toward == Toward::Next ? forward(from) : backward(from);
  return hit ? Answer{Answer::Kind::Found, *hit} : Answer{};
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

void HistorySearch::clear() {
  text_.clear();
  folded_.clear();
  ids_.clear();
  starts_.assign(1, 0);
  searched_.clear();
  levels_.clear();
  started_ = false;
}

void HistorySearch::check(const seltra::Session& session) {
  // Rows once listed keep their texts while the History load lasts; they
  // only grow in number.
  if (started_ && loads_ == session.history_loads() && head_ == session.head &&
      indexed() <= session.commits.size())
    return;
  clear();
  started_ = true;
  loads_ = session.history_loads();
  head_ = session.head;
}

bool HistorySearch::grow(seltra::Session& session, std::chrono::steady_clock::duration budget) {
  // Texts are read in blocks: a row read from an object costs far more than
  // a look at the clock.
  constexpr std::size_t kBlock = 64;
  using Clock = std::chrono::steady_clock;
  check(session);
  const auto until = Clock::now() + budget;
  do {
    const std::size_t from = indexed();
    const std::size_t to = std::min(session.commits.size(), from + kBlock);
    if (from == to) break;
    session.tell(from, to - from);
    for (std::size_t row = from; row < to; ++row) {
      const auto& c = session.commits[row];
      text_ += c.summary;
      text_ += '\n';
      text_ += c.author;
      text_ += '\n';
      for (const auto& label : c.labels) {
        text_ += label;
        text_ += '\n';
      }
      starts_.push_back(text_.size());
      ids_.push_back(c.id.bytes);
    }
    folded_ += fold(std::string_view(text_).substr(folded_.size()));
    // The deepest level follows the index; the others catch up when a
    // shorter text is searched again.
    if (!levels_.empty()) complete(levels_.back());
  } while (Clock::now() < until);
  return indexed() < session.commits.size();
}

bool HistorySearch::matches(const Matcher& m, std::size_t row) const {
  const std::string& hay = m.folds() ? folded_ : text_;
  if (find_in(hay, starts_[row], starts_[row + 1], m.needle()) != std::string::npos) return true;
  if (!m.hex()) return false;
  // An id matches when its digits begin with the needle's: the whole bytes
  // the needle gives, then the half byte of an odd last digit.
  const auto& want = m.id_bytes();
  const auto& id = ids_[row];
  const std::size_t whole = m.needle().size() / 2;
  const bool half = m.needle().size() % 2 != 0;
  return std::memcmp(id.data(), want.data(), whole) == 0 &&
         (!half || (id[whole] & 0xF0) == want[whole]);
}

void HistorySearch::scan(Level& level, std::size_t from, std::size_t to) const {
  const Matcher m(std::string_view(searched_).substr(0, level.length));
  const std::string& hay = m.folds() ? folded_ : text_;
  // The text is searched in one pass over the rows' texts (a match never
  // spans two rows: every field ends in a line feed the needle does not
  // hold); ids only when the needle could begin one.
  std::size_t row = from;
  while (row < to) {
    std::size_t next = to;
    const std::size_t at = find_in(hay, starts_[row], starts_[to], m.needle());
    if (at != std::string::npos)
      next = static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), at) -
                                      starts_.begin()) -
             1;
    for (; m.hex() && row < next; ++row)
      if (matches(m, row)) level.rows.push_back(static_cast<std::uint32_t>(row));
    if (next == to) break;
    level.rows.push_back(static_cast<std::uint32_t>(next));
    row = next + 1;
  }
  level.upto = to;
}

void HistorySearch::complete(Level& level) const {
  if (level.upto < indexed()) scan(level, level.upto, indexed());
}

const HistorySearch::Level& HistorySearch::level_for(std::string_view text) {
  // Levels stand for prefixes of searched_: those longer than `text`, or
  // of another text, go.
  std::size_t common = 0;
  while (common < text.size() && common < searched_.size() && text[common] == searched_[common])
    ++common;
  while (!levels_.empty() && levels_.back().length > common) levels_.pop_back();
  searched_.assign(text);
  if (!levels_.empty() && levels_.back().length == text.size()) {
    complete(levels_.back());
    return levels_.back();
  }
  Level next;
  next.length = text.size();
  if (levels_.empty()) {
    scan(next, 0, indexed());
  } else {
    // A longer text matches only rows that its prefix matches.
    Level& prefix = levels_.back();
    complete(prefix);
    const Matcher m(text);
    for (const std::uint32_t row : prefix.rows)
      if (matches(m, row)) next.rows.push_back(row);
    next.upto = prefix.upto;
  }
  levels_.push_back(std::move(next));
  return levels_.back();
}

const std::vector<std::uint32_t>& HistorySearch::matches() const {
  static const std::vector<std::uint32_t> kNone;
  return levels_.empty() ? kNone : levels_.back().rows;
}

Answer HistorySearch::find(const seltra::Session& session, std::string_view text, std::size_t from,
                           Toward toward) {
  check(session);
  if (text.empty()) return {};
  const Level& level = level_for(text);
  const auto& rows = level.rows;
  const std::size_t count = session.commits.size();
  const bool whole = indexed() >= count;
  from = std::min(from, count);
  auto found = [](std::size_t at, bool wrapped) {
    return Answer{Answer::Kind::Found, Hit{at, wrapped}};
  };
  const Answer pending{Answer::Kind::Pending, {}};
  if (toward == Toward::Next) {
    const auto it = std::lower_bound(rows.begin(), rows.end(), from);
    if (it != rows.end()) return found(*it, false);
    // Rows not indexed may hold a match before the search goes round.
    if (!whole) return pending;
    if (!rows.empty() && rows.front() < from) return found(rows.front(), true);
    return {};
  }
  if (indexed() < from) return pending;
  const auto it = std::lower_bound(rows.begin(), rows.end(), from);
  if (it != rows.begin()) return found(*std::prev(it), false);
  if (!whole) return pending;
  if (!rows.empty() && rows.back() >= from) return found(rows.back(), true);
  return {};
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

void Tui::seek(std::string text, std::size_t from, Toward toward, std::optional<Spot> start,
               bool on) {
  using Clock = std::chrono::steady_clock;
  onward_.reset();
  matched.clear();
  waiting_ = Waiting{std::move(text), from, toward, start, on && focus == Pane::History, focus};
  // A search over rows still to be read gets a short time in the key; the
  // loop goes on with it between events.
  const auto until = Clock::now() + search_in_key;
  Answer answer = pane(waiting_->pane).find(session, waiting_->text, from, toward);
  for (Clock::time_point now = Clock::now(); answer.kind == Answer::Kind::Pending && now < until;
       now = Clock::now()) {
    pane(waiting_->pane).search_slice(session, until - now);
    answer = pane(waiting_->pane).find(session, waiting_->text, from, toward);
  }
  settle(answer);
}

bool Tui::search_slice() {
  using Clock = std::chrono::steady_clock;
  if (!waiting_) return false;
  // Searching on: the rows still to come are loaded a slice at a time, and
  // looked through as they come.
  if (waiting_->on && session.listing()) load_slice();
  // In short steps, ended early by a key.
  const auto until = Clock::now() + kSearchSlice;
  Answer answer;
  do {
    pane(waiting_->pane).search_slice(session, kSearchStep);
    answer = pane(waiting_->pane).find(session, waiting_->text, waiting_->from, waiting_->toward);
  } while (answer.kind == Answer::Kind::Pending && Clock::now() < until && !input_waiting());
  settle(answer);
  return true;
}

bool Tui::searching() const {
  return waiting_.has_value();
}

bool Tui::search_on() {
  if (waiting_->pane != Pane::History) return false;
  if (session.listing()) return true;
  if (!session.more_history()) return false;
  session.load_more();
  return true;
}

void Tui::settle(const Answer& answer) {
  switch (answer.kind) {
    case Answer::Kind::Pending:
      return;
    case Answer::Kind::Found:
      // History not loaded yet comes before the search goes round.
      if (waiting_->on && answer.hit.wrapped && search_on()) return;
      if (answer.hit.wrapped) note = "search wrapped";
      if (waiting_->pane == Pane::History) {
        const auto& rows = history.search().matches();
        const auto nth = std::lower_bound(rows.begin(), rows.end(), answer.hit.at) - rows.begin();
        const bool more = history.search().indexed() < session.commits.size() ||
                          session.listing() || session.more_history();
        matched = "match " + std::to_string(nth + 1) + " of " + std::to_string(rows.size()) +
                  (more ? "+" : "");
      }
      after(pane(waiting_->pane).go_to(session, answer.hit.at));
      break;
    case Answer::Kind::None:
      if (waiting_->on && search_on()) return;
      note = "no match for " + waiting_->text;
      if (waiting_->pane == Pane::History && search.typing &&
          (session.listing() || session.more_history())) {
        note = "no match in the " + std::to_string(session.commits.size()) +
               " loaded commits \u2014 Enter searches on";
        onward_ = waiting_->text;
      }
      // A typed text that matches nothing takes the panes back to where the
      // search began.
      if (waiting_->start) back_to(*waiting_->start);
      break;
  }
  waiting_.reset();
}

void Tui::back_to(const Spot& from) {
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
  if (typing.text.empty()) {
    waiting_.reset();
    matched.clear();
    back_to(typing.from);
    return;
  }
  const auto from = focused().position(session, typing.from);
  seek(typing.text, from.value_or(0), Toward::Next, typing.from);
}

void Tui::search_again(Toward toward) {
  const bool forward = toward == Toward::Next;
  if (search.found.empty()) return;
  const auto at = focused().position(session, spot());
  const std::size_t from = forward ? (at ? *at + 1 : 0) : at.value_or(0);
  // n goes on into the history not loaded yet.
  seek(search.found, from, toward, std::nullopt, forward);
}

Tui::After Tui::handle_search_key(const term::Key& key) {
  switch (edit(search.typing->text, key)) {
    case Edit::Nothing:
      break;
    case Edit::Changed:
      search_typed();
      break;
    case Edit::Enter: {
      // A search still under way goes on, and moves when it finds; one that
      // found nothing in the rows loaded goes on into the rest.
      const std::string text = search.typing->text;
      if (!text.empty()) search.found = text;
      if (waiting_) {
        waiting_->on = waiting_->pane == Pane::History;
      } else if (onward_ && *onward_ == text) {
        seek(text, session.commits.size(), Toward::Next, search.typing->from, true);
      }
      search.typing.reset();
      break;
    }
    case Edit::Esc:
      waiting_.reset();
      matched.clear();
      back_to(search.typing->from);
      search.typing.reset();
      break;
  }
  return After::Continue;
}

}  // namespace tui
