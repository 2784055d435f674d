#pragma once
// Internals of the line-diff engine, shared by its source files only.
//
// Both inputs are split into lines and every distinct line gets a class id,
// numbered in order of first appearance (old side first, then new side). The
// ids matter beyond equality: the histogram pass buckets lines by id exactly as
// git buckets its line classes, so that it gives up on the same regions.

#include <cstdint>
#include <string_view>
#include <vector>

namespace seltra::linediff::detail {

// One side of the diff. `changed` has a zero sentinel before the first and
// after the last line so that scans for runs of changed lines need no bounds
// checks; index it through `is_changed`/`mark`.
struct Side {
  std::vector<std::string_view> lines;  // line feed included
  std::vector<std::uint32_t> ids;
  std::vector<std::uint8_t> changed_storage;

  std::int64_t size() const { return static_cast<std::int64_t>(lines.size()); }
  // Line and class id by the signed positions the scans use; 0 <= i < size().
  std::string_view line(std::int64_t i) const { return lines[static_cast<std::size_t>(i)]; }
  std::uint32_t id(std::int64_t i) const { return ids[static_cast<std::size_t>(i)]; }
  // Valid for -1 <= i <= size().
  std::uint8_t* changed() { return changed_storage.data() + 1; }
  const std::uint8_t* changed() const { return changed_storage.data() + 1; }
};

// Splits both texts and assigns class ids. Returns the number of classes.
std::uint32_t prepare(std::string_view old_text, std::string_view new_text, Side& old_side,
                      Side& new_side);

// Marks changed lines with git's histogram algorithm, falling back to git's
// Myers variant on the regions where git does.
void histogram(Side& old_side, Side& new_side, std::uint32_t classes);

// Git's Myers diff of a slice, run as git runs it on one: common ends
// trimmed, lines without a match (and runs of lines with too many) set aside,
// then the divide-and-conquer search with its cost limits. Keeps per-class
// counters between runs so that each run costs only its slice's size.
class Myers {
 public:
  Myers(Side& old_side, Side& new_side, std::uint32_t classes);
  // Marks the changed lines of old [a, a + na) against new [b, b + nb); both
  // ranges are non-empty.
  void run(std::uint32_t a, std::uint32_t na, std::uint32_t b, std::uint32_t nb);

 private:
  struct Box;
  struct Search;
  void select(const std::uint32_t* ids, std::uint32_t n, std::uint32_t front, std::uint32_t back,
              const std::vector<std::uint32_t>& other_count, std::vector<std::uint32_t>& kept,
              std::vector<std::uint32_t>& kept_ids, std::uint8_t* changed);
  void compare(std::int64_t n1, std::int64_t n2);
  Box split(std::int64_t off1, std::int64_t lim1, std::int64_t off2, std::int64_t lim2,
            bool need_min);

  Side& old_;
  Side& new_;
  std::uint32_t classes_;
  std::vector<std::uint32_t> count_old_, count_new_;  // per class, all zero between runs
  std::vector<std::uint8_t> kind_;                    // per line of the slice being selected
  std::vector<std::uint32_t> index1_, index2_;        // kept line -> position in the slice
  std::vector<std::uint32_t> ha1_, ha2_;              // kept line -> class id
  std::vector<std::int64_t> forward_, backward_;      // furthest point per diagonal
  std::int64_t diagonal_zero_ = 0;                    // index of diagonal 0 in both
  std::int64_t max_cost_ = 0;
  std::uint32_t a_ = 0, b_ = 0;
};

// Slides groups of changed lines in `side` as git does after a diff: merging
// groups that can touch, lining them up with changes on `other`, otherwise
// placing them where the indent heuristic scores best.
void compact(Side& side, Side& other);

}  // namespace seltra::linediff::detail
