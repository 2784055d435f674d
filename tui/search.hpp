#pragma once
// Finding typed text in the panes: the matcher (smart case), the History's
// search index, and the highlighting of matches.

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/session.hpp"
#include "term/style.hpp"

namespace tui {

// `text` with A to Z turned into a to z; every other byte as it is, so byte
// offsets stay the same.
std::string fold(std::string_view text);

// The text to look for. Case is ignored (A to Z as a to z) unless the text
// holds an upper-case letter; other characters match exactly.
class Matcher {
 public:
  explicit Matcher(std::string_view needle);
  bool empty() const { return needle_.empty(); }
  bool folds() const { return folds_; }
  // The needle as compared: lower case when case is ignored.
  const std::string& needle() const { return needle_; }
  // True when the needle could begin a commit id: 1 to 40 hexadecimal
  // digits, of either case.
  bool hex() const { return hex_; }
  // When hex(): the digits as bytes, an odd last digit in the high half of
  // its byte.
  const std::array<std::uint8_t, 20>& id_bytes() const { return id_bytes_; }
  // The first match in `text` at or after byte `from`; npos when none.
  std::size_t find(std::string_view text, std::size_t from = 0) const;

 private:
  std::string needle_;
  bool folds_ = true;
  bool hex_ = false;
  std::array<std::uint8_t, 20> id_bytes_{};
};

// What a History search looks at, for all commits at once: summary, author
// name and labels of each commit in one text (and once more in lower case),
// and the ids side by side, so that a search over 32768 commits is one pass
// over contiguous memory.
class HistoryIndex {
 public:
  // True when the index was built from this commit list and HEAD.
  bool fits(const seltra::Session& session) const;
  void build(const seltra::Session& session);
  void clear() { built_ = false; }
  // The first and the last commit of [from, to) whose summary, author or a
  // label holds the needle or whose id begins with it.
  std::optional<std::size_t> first(const Matcher& m, std::size_t from, std::size_t to) const;
  std::optional<std::size_t> last(const Matcher& m, std::size_t from, std::size_t to) const;

 private:
  std::string text_;
  std::string folded_;
  std::vector<std::array<std::uint8_t, 20>> ids_;
  std::vector<std::size_t> starts_;  // where each commit's text starts, and the end
  const void* list_ = nullptr;
  std::size_t size_ = 0;
  std::optional<seltra::Oid> head_;
  bool built_ = false;
};

// Which way a search goes from where it stands: towards the end or the top.
enum class Toward : std::uint8_t { Next, Previous };

// The position to go to, and whether the search went round the end of the
// pane to find it.
struct Hit {
  std::size_t at = 0;
  bool wrapped = false;
};

// A pane's search: its number of positions, and the first and the last match
// in a range [from, to) of them.
struct Searchable {
  std::size_t count = 0;
  std::function<std::optional<std::size_t>(std::size_t, std::size_t)> first;
  std::function<std::optional<std::size_t>(std::size_t, std::size_t)> last;

  // The first match at or after `from`, going round the end.
  std::optional<Hit> forward(std::size_t from) const;
  // The last match before `before`, going round the start.
  std::optional<Hit> backward(std::size_t before) const;
};

// A Searchable over texts held in a list, scanned one by one; `m` must
// outlive it.
Searchable over(std::vector<std::string> texts, const Matcher& m);

// The text of a line: its spans one after another.
std::string text_of(const term::Line& line);

// Marks bytes [begin, end) of the line's text (all its spans one after
// another) with the match style, splitting spans where needed.
void mark(term::Line& line, std::size_t begin, std::size_t end);
// Marks every match of `m` that lies in bytes [from, to) of the line's text.
void highlight(term::Line& line, const Matcher& m, std::size_t from = 0, std::size_t to = SIZE_MAX);

}  // namespace tui
