// The histogram diff as git computes it. For a region of both sides it counts
// how often each old line occurs. Then, going down the new side, it extends
// every old occurrence of each new line to the longest run of lines common to
// both around it, and takes a run as the anchor when it is longer than the
// anchor so far or its rarest line is rarer. It splits the region around the
// anchor and goes on with both halves. Lines found on one side only become
// changes.
//
// Git gives a region to its Myers diff instead when every line the two sides
// share occurs more than kMaxOccurrences times on the old side, and it gives
// up with an error when more than kMaxOccurrences distinct old lines of a
// region fall into one bucket of its table; we take the Myers diff there too.

#include <algorithm>

#include "linediff/internal.hpp"

namespace seltra::linediff::detail {
namespace {

constexpr std::uint32_t kMaxOccurrences = 64;
constexpr std::uint32_t kNone = 0xFFFFFFFF;

struct Region {
  std::uint32_t a, na, b, nb;  // old [a, a + na), new [b, b + nb)
};

// The common run chosen in a region, inclusive ends.
struct Run {
  std::uint32_t begin1 = 0, end1 = 0, begin2 = 0, end2 = 0;
};

enum class Outcome { Split, NothingCommon, TooCommon };

// Git's table size for n lines: bits of the smallest power of two >= n, at
// least 1.
std::uint32_t table_bits(std::uint32_t n) {
  std::uint32_t bits = 0;
  while (bits < 32 && (std::uint64_t{1} << bits) < n) ++bits;
  return std::max(bits, 1u);
}

class Histogram {
 public:
  Histogram(Side& old_side, Side& new_side, std::uint32_t classes)
      : old_(old_side),
        new_(new_side),
        classes_(classes),
        records_(classes),
        next_(old_side.lines.size()),
        myers_(old_side, new_side, classes) {}

  void run() {
    std::vector<Region> todo{{0, static_cast<std::uint32_t>(old_.lines.size()), 0,
                              static_cast<std::uint32_t>(new_.lines.size())}};
    while (!todo.empty()) {
      Region r = todo.back();
      todo.pop_back();
      if (r.na == 0 && r.nb == 0) continue;
      if (r.na == 0 || r.nb == 0) {
        mark_all(r);
        continue;
      }
      Run run;
      switch (find_run(r, run)) {
        case Outcome::TooCommon:
          myers_.run(r.a, r.na, r.b, r.nb);
          break;
        case Outcome::NothingCommon:
          mark_all(r);
          break;
        case Outcome::Split:
          todo.push_back(
              {run.end1 + 1, r.a + r.na - run.end1 - 1, run.end2 + 1, r.b + r.nb - run.end2 - 1});
          todo.push_back({r.a, run.begin1 - r.a, r.b, run.begin2 - r.b});
          break;
      }
    }
  }

 private:
  void mark_all(const Region& r) {
    std::fill_n(old_.changed() + r.a, r.na, std::uint8_t{1});
    std::fill_n(new_.changed() + r.b, r.nb, std::uint8_t{1});
  }

  // Indexes the old lines of `r`: per class its first line and count, per
  // line the next line of the same class. Returns false where git's table
  // would overflow a bucket.
  bool index_old(const Region& r) {
    ++epoch_now_;
    const std::uint32_t bits = table_bits(r.na);
    // Ids that share a bucket differ by at least 2^bits, so a bucket can only
    // overflow when there are more than kMaxOccurrences * 2^bits classes.
    const bool check = (std::uint64_t{classes_} >> bits) >= kMaxOccurrences;
    if (check) load_.assign(std::size_t{1} << bits, 0);
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    const std::uint32_t* ids = old_.ids.data();
    for (std::uint32_t line = r.a + r.na; line-- > r.a;) {
      const std::uint32_t id = ids[line];
      Record& rec = records_[id];
      if (rec.epoch == epoch_now_) {
        next_[line] = rec.first;
        rec.first = line;
        ++rec.count;
        continue;
      }
      if (check) {
        const std::uint64_t id64 = id;
        std::uint8_t& load = load_[(id64 + (id64 >> bits)) & mask];
        if (load == kMaxOccurrences) return false;
        ++load;
      }
      rec = {epoch_now_, line, 1};
      next_[line] = kNone;
    }
    return true;
  }

  Outcome find_run(const Region& r, Run& best) {
    if (!index_old(r)) return Outcome::TooCommon;
    limit_ = kMaxOccurrences + 1;
    has_common_ = false;
    found_ = false;
    for (std::uint32_t line = r.b; line < r.b + r.nb;) line = try_line(r, line, best);
    if (has_common_ && limit_ > kMaxOccurrences) return Outcome::TooCommon;
    return found_ ? Outcome::Split : Outcome::NothingCommon;
  }

  // Extends every occurrence of new line `b2` on the old side to the longest
  // common run around it and keeps the run if its rarest line is rarer than
  // the best so far, or if it is longer. Returns the next new line to try.
  std::uint32_t try_line(const Region& r, std::uint32_t b2, Run& best) {
    std::uint32_t next_b = b2 + 1;
    const Record& rec = records_[new_.ids[b2]];
    if (rec.epoch != epoch_now_) return next_b;
    has_common_ = true;
    if (rec.count > limit_) return next_b;

    const std::uint32_t* ids1 = old_.ids.data();
    const std::uint32_t* ids2 = new_.ids.data();
    const std::uint32_t last1 = r.a + r.na - 1, last2 = r.b + r.nb - 1;
    for (std::uint32_t as = rec.first;;) {
      const std::uint32_t np = next_[as];
      std::uint32_t bs = b2, ae = as, be = b2, rarest = rec.count;
      while (as > r.a && bs > r.b && ids1[as - 1] == ids2[bs - 1]) {
        --as, --bs;
        if (rarest > 1) rarest = std::min(rarest, records_[ids1[as]].count);
      }
      while (ae < last1 && be < last2 && ids1[ae + 1] == ids2[be + 1]) {
        ++ae, ++be;
        if (rarest > 1) rarest = std::min(rarest, records_[ids1[ae]].count);
      }
      next_b = std::max(next_b, be + 1);
      if (best.end1 - best.begin1 < ae - as || rarest < limit_) {
        best = {as, ae, bs, be};
        limit_ = rarest;
        found_ = true;
      }
      // The next occurrence outside the run just examined.
      std::uint32_t following = np;
      while (following != kNone && following <= ae) following = next_[following];
      if (following == kNone) break;
      as = following;
    }
    return next_b;
  }

  Side& old_;
  Side& new_;
  std::uint32_t classes_;
  // Per class: its first old line in the region and its number of old
  // lines there; valid when `epoch` is the region's.
  struct Record {
    std::uint32_t epoch = 0, first = 0, count = 0;
  };
  std::vector<Record> records_;
  std::vector<std::uint32_t> next_;  // per old line
  std::vector<std::uint8_t> load_;   // per table bucket
  std::uint32_t epoch_now_ = 0;
  std::uint32_t limit_ = 0;  // occurrence count of the best run's rarest line
  bool has_common_ = false, found_ = false;
  Myers myers_;
};

}  // namespace

void histogram(Side& old_side, Side& new_side, std::uint32_t classes) {
  Histogram(old_side, new_side, classes).run();
}

}  // namespace seltra::linediff::detail
