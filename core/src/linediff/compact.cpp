// Sliding groups of changed lines, as git does after every diff. A run of
// added (or removed) lines whose first line equals the line after it can move
// down by one, and up likewise; such runs are first moved as far as they go,
// merging with runs they touch, then placed: level with a change on the other
// side when one is in reach, otherwise where the indent heuristic finds the
// most natural boundaries.

#include <algorithm>

#include "linediff/internal.hpp"

namespace seltra::linediff::detail {
namespace {

// Weights of the indent heuristic. Only differences between scores matter;
// the values are git's, tuned on a corpus of real diffs.
constexpr int kMaxIndent = 200;
constexpr int kMaxBlanks = 20;
constexpr int kStartOfFilePenalty = 1;
constexpr int kEndOfFilePenalty = 21;
constexpr int kTotalBlankWeight = -30;
constexpr int kPostBlankWeight = 6;
constexpr int kRelativeIndentPenalty = -4;
constexpr int kRelativeIndentWithBlankPenalty = 10;
constexpr int kRelativeOutdentPenalty = 24;
constexpr int kRelativeOutdentWithBlankPenalty = 17;
constexpr int kRelativeDedentPenalty = 23;
constexpr int kRelativeDedentWithBlankPenalty = 17;
constexpr int kIndentWeight = 60;
constexpr std::int64_t kMaxSliding = 100;

// Git's notion of white space here: space, tab, line feed, carriage return
// (its own ctype table, which leaves out vertical tab and form feed).
bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\r';
}

// Columns of leading white space (tab stops every 8), capped at kMaxIndent;
// -1 for a line of white space only.
int indent_of(std::string_view line) {
  int columns = 0;
  for (char c : line) {
    if (!is_space(c)) return columns;
    if (c == ' ') {
      columns += 1;
    } else if (c == '\t') {
      columns += 8 - columns % 8;
    }
    if (columns >= kMaxIndent) return kMaxIndent;
  }
  return -1;
}

// What the heuristic looks at around a split above line `split`.
struct Measure {
  bool end_of_file = false;
  int indent = -1;       // of the line after the split; -1 when blank or absent
  int pre_blank = 0;     // blank lines right above the split
  int pre_indent = -1;   // nearest non-blank line above; -1 when none
  int post_blank = 0;    // blank lines after the line after the split
  int post_indent = -1;  // nearest non-blank line after that; -1 when none
};

Measure measure(const Side& side, std::int64_t split) {
  Measure m;
  const std::int64_t n = side.size();
  if (split >= n) {
    m.end_of_file = true;
  } else {
    m.indent = indent_of(side.line(split));
  }
  for (std::int64_t i = split - 1; i >= 0; --i) {
    m.pre_indent = indent_of(side.line(i));
    if (m.pre_indent != -1) break;
    if (++m.pre_blank == kMaxBlanks) {
      m.pre_indent = 0;
      break;
    }
  }
  for (std::int64_t i = split + 1; i < n; ++i) {
    m.post_indent = indent_of(side.line(i));
    if (m.post_indent != -1) break;
    if (++m.post_blank == kMaxBlanks) {
      m.post_indent = 0;
      break;
    }
  }
  return m;
}

struct Score {
  int effective_indent = 0;
  int penalty = 0;
};

void add_split(const Measure& m, Score& s) {
  if (m.pre_indent == -1 && m.pre_blank == 0) s.penalty += kStartOfFilePenalty;
  if (m.end_of_file) s.penalty += kEndOfFilePenalty;

  const int post_blank = m.indent == -1 ? 1 + m.post_blank : 0;
  const int total_blank = m.pre_blank + post_blank;
  s.penalty += kTotalBlankWeight * total_blank + kPostBlankWeight * post_blank;

  const int indent = m.indent != -1 ? m.indent : m.post_indent;
  const bool blanks = total_blank != 0;
  s.effective_indent += indent;
  if (indent == -1 || m.pre_indent == -1 || indent == m.pre_indent) return;
  if (indent > m.pre_indent) {
    s.penalty += blanks ? kRelativeIndentWithBlankPenalty : kRelativeIndentPenalty;
  } else if (m.post_indent != -1 && m.post_indent > indent) {
    // Less indented than above and more below: likely the start of a block.
    s.penalty += blanks ? kRelativeOutdentWithBlankPenalty : kRelativeOutdentPenalty;
  } else {
    // Likely the end of a block.
    s.penalty += blanks ? kRelativeDedentWithBlankPenalty : kRelativeDedentPenalty;
  }
}

// Negative when `a` is the better score.
int compare(const Score& a, const Score& b) {
  const int by_indent =
      (a.effective_indent > b.effective_indent) - (a.effective_indent < b.effective_indent);
  return kIndentWeight * by_indent + (a.penalty - b.penalty);
}

// A run of changed lines [start, end); an empty one sits above line `start`.
// Every side is a sequence of such groups separated by single unchanged
// lines, the groups of both sides pairing up one to one.
struct Group {
  std::int64_t start = 0, end = 0;
  bool empty() const { return start == end; }
};

class Slider {
 public:
  explicit Slider(Side& side) : side_(side), changed_(side.changed()), n_(side.size()) {}

  Group first() const {
    Group g;
    while (changed_[g.end]) ++g.end;
    return g;
  }
  bool next(Group& g) const {
    if (g.end == n_) return false;
    g.start = g.end + 1;
    for (g.end = g.start; changed_[g.end];) ++g.end;
    return true;
  }
  bool previous(Group& g) const {
    if (g.start == 0) return false;
    g.end = g.start - 1;
    for (g.start = g.end; changed_[g.start - 1];) --g.start;
    return true;
  }
  // Moves `g` one line down (absorbing a group it runs into) if its first
  // line equals the line after it.
  bool slide_down(Group& g) {
    if (g.end >= n_ || side_.id(g.start) != side_.id(g.end)) return false;
    changed_[g.start++] = 0;
    changed_[g.end++] = 1;
    while (changed_[g.end]) ++g.end;
    return true;
  }
  bool slide_up(Group& g) {
    if (g.start <= 0 || side_.id(g.start - 1) != side_.id(g.end - 1)) return false;
    changed_[--g.start] = 1;
    changed_[--g.end] = 0;
    while (changed_[g.start - 1]) --g.start;
    return true;
  }

 private:
  Side& side_;
  std::uint8_t* changed_;
  std::int64_t n_;
};

// The end, between `earliest_end` and g.end, where the indent heuristic
// places a group of `size` lines that was slid down to g.end.
std::int64_t best_end(const Side& side, const Group& g, std::int64_t size,
                      std::int64_t earliest_end) {
  const std::int64_t from = std::max({earliest_end, g.end - size - 1, g.end - kMaxSliding});
  std::int64_t best = -1;
  Score best_score;
  for (std::int64_t shift = from; shift <= g.end; ++shift) {
    Score score;
    add_split(measure(side, shift), score);
    add_split(measure(side, shift - size), score);
    if (best == -1 || compare(score, best_score) <= 0) {
      best_score = score;
      best = shift;
    }
  }
  return best;
}

}  // namespace

void compact(Side& side, Side& other) {
  Slider mine(side), theirs(other);
  Group g = mine.first(), go = theirs.first();
  for (;;) {
    if (!g.empty()) {
      std::int64_t size, earliest_end, end_matching_other;
      do {
        size = g.end - g.start;
        end_matching_other = -1;
        while (mine.slide_up(g)) theirs.previous(go);
        earliest_end = g.end;
        if (!go.empty()) end_matching_other = g.end;
        while (mine.slide_down(g)) {
          theirs.next(go);
          if (!go.empty()) end_matching_other = g.end;
        }
      } while (size != g.end - g.start);

      if (g.end == earliest_end) {
        // The group cannot move.
      } else if (end_matching_other != -1) {
        while (go.empty()) {
          mine.slide_up(g);
          theirs.previous(go);
        }
      } else {
        const std::int64_t target = best_end(side, g, size, earliest_end);
        while (g.end > target) {
          mine.slide_up(g);
          theirs.previous(go);
        }
      }
    }
    if (!mine.next(g)) break;
    theirs.next(go);
  }
}

}  // namespace seltra::linediff::detail
