#pragma once
// Finding typed text in the panes: the matcher (smart case), the History's
// search index, and the highlighting of matches.

#include <array>
#include <chrono>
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

// Which way a search goes from where it stands: towards the end or the top.
enum class Toward : std::uint8_t { Next, Previous };

// The position to go to, and whether the search went round the end of the
// pane to find it.
struct Hit {
  std::size_t at = 0;
  bool wrapped = false;
};

// What a search answered.
struct Answer {
  enum class Kind : std::uint8_t {
    Found,    // at `hit`
    None,     // nothing matches
    Pending,  // what decides it is not read yet: a slice of work, then ask again
  };
  Kind kind = Kind::None;
  Hit hit;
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
  // forward(from) or backward(from) as an Answer.
  Answer answer(std::size_t from, Toward toward) const;
};

// A Searchable over texts held in a list, scanned one by one; `m` must
// outlive it.
Searchable over(std::vector<std::string> texts, const Matcher& m);

// The text of a line: its spans one after another.
std::string text_of(const term::Line& line);

// The History's search. It looks at each commit's summary, author name and
// labels and at its id, through an index built for the first rows a slice at
// a time (their texts read first, as rows listed from the commit-graph come
// without them), so that no key waits for all of them. It keeps the rows
// that match each prefix of the text searched, so that a longer text only
// narrows them and a shorter one takes them back.
class HistorySearch {
 public:
  // The first match at or after row `from` (Next) or the last one before it
  // (Previous), going round the end; Pending while rows that decide it are
  // not indexed yet (grow(), then ask again). Reads nothing.
  Answer find(const seltra::Session& session, std::string_view text, std::size_t from,
              Toward toward);
  // Indexes more rows, their texts read first, until about `budget` has
  // passed; at least one block of rows. Returns whether rows are left.
  bool grow(seltra::Session& session, std::chrono::steady_clock::duration budget);
  // How many rows are indexed, of the session's commits.
  std::size_t indexed() const { return ids_.size(); }
  // The rows indexed so far that match the text last found, in order.
  const std::vector<std::uint32_t>& matches() const;
  // Drops the index and the matches (a new History).
  void clear();

 private:
  // The rows that match text_'s first `length` bytes, among rows [0, upto).
  struct Level {
    std::size_t length = 0;
    std::vector<std::uint32_t> rows;
    std::size_t upto = 0;
  };
  // Starts again when the session holds another History.
  void check(const seltra::Session& session);
  // Appends the rows of [from, to) that match the level's text to it.
  void scan(Level& level, std::size_t from, std::size_t to) const;
  bool matches(const Matcher& m, std::size_t row) const;
  // The levels down to the longest prefix of `text`, then one for `text`,
  // each complete up to indexed().
  const Level& level_for(std::string_view text);
  void complete(Level& level) const;

  std::string text_;  // summary, author, labels of each row, each ending in '\n'
  std::string folded_;
  std::vector<std::array<std::uint8_t, 20>> ids_;
  std::vector<std::size_t> starts_ = {0};  // where each row's text starts, and the end
  std::size_t loads_ = 0;                  // the session's History load indexed
  std::optional<seltra::Oid> head_;
  bool started_ = false;
  std::string searched_;  // the text of the deepest level
  std::vector<Level> levels_;
};

// Marks bytes [begin, end) of the line's text (all its spans one after
// another) with the match style, splitting spans where needed.
void mark(term::Line& line, std::size_t begin, std::size_t end);
// Marks every match of `m` that lies in bytes [from, to) of the line's text.
void highlight(term::Line& line, const Matcher& m, std::size_t from = 0, std::size_t to = SIZE_MAX);

}  // namespace tui
