// Git's classic diff, used where the histogram pass gives up. Git runs it on
// the slice as if the slice were a whole file, so everything it derives
// (occurrence counts, trimmed ends, the cost limits) comes from the slice.

#include <algorithm>
#include <limits>
#include <optional>

#include "linediff/internal.hpp"

namespace seltra::linediff::detail {
namespace {

// Git's integer approximation of a square root (a power of two).
std::int64_t rough_sqrt(std::int64_t n) {
  std::int64_t root = 1;
  for (; n > 0; n >>= 2) root <<= 1;
  return root;
}

constexpr std::int64_t kMinMaxCost = 256;  // the cost limit is never below this
constexpr std::int64_t kHeuristicMinCost = 256;
constexpr std::int64_t kSnake = 20;  // a diagonal this long counts as a good snake
constexpr std::int64_t kHeuristicFactor = 4;
constexpr std::int64_t kFar = std::numeric_limits<std::int64_t>::max();
constexpr std::uint32_t kMaxEqualLimit = 1024;
constexpr std::int64_t kScanWindow = 100;
constexpr std::int64_t kKeepRunFactor = 4;

// Line classes relative to the other side: no match, a few, too many.
enum : std::uint8_t { kNoMatch = 0, kMatch = 1, kManyMatches = 2 };

// Whether a line with too many matches should be set aside: only when it sits
// inside a run of unmatched and over-matched lines (looking at most
// kScanWindow lines each way) and the over-matched ones are a small part of it.
bool set_aside(const std::uint8_t* kind, std::int64_t i, std::int64_t first, std::int64_t last) {
  first = std::max(first, i - kScanWindow);
  last = std::min(last, i + kScanWindow);
  std::int64_t unmatched = 0, many = 1;
  for (std::int64_t j = i - 1; j >= first && kind[j] != kMatch; --j)
    kind[j] == kNoMatch ? ++unmatched : ++many;
  if (unmatched == 0) return false;
  std::int64_t unmatched_after = 0, many_after = 1;
  for (std::int64_t j = i + 1; j <= last && kind[j] != kMatch; ++j)
    kind[j] == kNoMatch ? ++unmatched_after : ++many_after;
  if (unmatched_after == 0) return false;
  unmatched += unmatched_after;
  many += many_after;
  return many * kKeepRunFactor < many + unmatched;
}

}  // namespace

struct Myers::Box {
  std::int64_t i1 = 0, i2 = 0;
  bool min_lo = false, min_hi = false;
};

Myers::Myers(Side& old_side, Side& new_side, std::uint32_t classes)
    : old_(old_side), new_(new_side), classes_(classes) {}

void Myers::run(std::uint32_t a, std::uint32_t na, std::uint32_t b, std::uint32_t nb) {
  if (count_old_.empty()) {  // most diffs never get here
    count_old_.assign(classes_, 0);
    count_new_.assign(classes_, 0);
  }
  a_ = a;
  b_ = b;
  const std::uint32_t* ids1 = old_.ids.data() + a;
  const std::uint32_t* ids2 = new_.ids.data() + b;
  for (std::uint32_t i = 0; i < na; ++i) ++count_old_[ids1[i]];
  for (std::uint32_t i = 0; i < nb; ++i) ++count_new_[ids2[i]];

  std::uint32_t front = 0;
  const std::uint32_t shorter = std::min(na, nb);
  while (front < shorter && ids1[front] == ids2[front]) ++front;
  std::uint32_t back = 0;
  while (back < shorter - front && ids1[na - 1 - back] == ids2[nb - 1 - back]) ++back;

  select(ids1, na, front, back, count_new_, index1_, ha1_, old_.changed() + a);
  select(ids2, nb, front, back, count_old_, index2_, ha2_, new_.changed() + b);

  for (std::uint32_t i = 0; i < na; ++i) count_old_[ids1[i]] = 0;
  for (std::uint32_t i = 0; i < nb; ++i) count_new_[ids2[i]] = 0;

  const auto n1 = static_cast<std::int64_t>(ha1_.size());
  const auto n2 = static_cast<std::int64_t>(ha2_.size());
  const std::int64_t diagonals = n1 + n2 + 3;
  forward_.assign(static_cast<std::size_t>(diagonals), 0);
  backward_.assign(static_cast<std::size_t>(diagonals), 0);
  diagonal_zero_ = n2 + 1;
  max_cost_ = std::max(rough_sqrt(diagonals), kMinMaxCost);
  compare(n1, n2);
}

void Myers::select(const std::uint32_t* ids, std::uint32_t n, std::uint32_t front,
                   std::uint32_t back, const std::vector<std::uint32_t>& other_count,
                   std::vector<std::uint32_t>& kept, std::vector<std::uint32_t>& kept_ids,
                   std::uint8_t* changed) {
  kept.clear();
  kept_ids.clear();
  const std::int64_t first = front, last = std::int64_t{n} - back - 1;
  const std::uint32_t many = std::min(static_cast<std::uint32_t>(rough_sqrt(n)), kMaxEqualLimit);
  kind_.assign(n, kNoMatch);
  std::uint8_t* kind = kind_.data();
  for (std::int64_t i = first; i <= last; ++i) {
    const std::uint32_t matches = other_count[ids[i]];
    kind[i] = matches == 0 ? kNoMatch : matches >= many ? kManyMatches : kMatch;
  }
  for (std::int64_t i = first; i <= last; ++i) {
    if (kind[i] == kMatch || (kind[i] == kManyMatches && !set_aside(kind, i, first, last))) {
      kept.push_back(static_cast<std::uint32_t>(i));
      kept_ids.push_back(ids[i]);
    } else {
      changed[i] = 1;
    }
  }
}

void Myers::compare(std::int64_t n1, std::int64_t n2) {
  struct Task {
    std::int64_t off1, lim1, off2, lim2;
    bool need_min;
  };
  std::vector<Task> tasks{{0, n1, 0, n2, false}};
  const std::uint32_t* h1 = ha1_.data();
  const std::uint32_t* h2 = ha2_.data();
  const std::uint32_t* index1 = index1_.data();
  const std::uint32_t* index2 = index2_.data();
  while (!tasks.empty()) {
    auto [off1, lim1, off2, lim2, need_min] = tasks.back();
    tasks.pop_back();
    while (off1 < lim1 && off2 < lim2 && h1[off1] == h2[off2]) ++off1, ++off2;
    while (off1 < lim1 && off2 < lim2 && h1[lim1 - 1] == h2[lim2 - 1]) --lim1, --lim2;
    if (off1 == lim1) {
      for (; off2 < lim2; ++off2) new_.changed()[b_ + index2[off2]] = 1;
    } else if (off2 == lim2) {
      for (; off1 < lim1; ++off1) old_.changed()[a_ + index1[off1]] = 1;
    } else {
      Box box = split(off1, lim1, off2, lim2, need_min);
      tasks.push_back({box.i1, lim1, box.i2, lim2, box.min_hi});
      tasks.push_back({off1, box.i1, off2, box.i2, box.min_lo});
    }
  }
}

// The middle-snake search inside the box [off1, lim1) x [off2, lim2): the
// furthest point reached on each diagonal by the forward and the backward
// paths, and the ranges of diagonals each path covers so far.
struct Myers::Search {
  const std::uint32_t* h1;
  const std::uint32_t* h2;
  std::int64_t* fwd;
  std::int64_t* bwd;
  std::int64_t off1, lim1, off2, lim2;
  std::int64_t dmin = off1 - lim2, dmax = lim1 - off2;
  std::int64_t fmid = off1 - off2, bmid = lim1 - lim2;
  bool odd = ((fmid - bmid) & 1) != 0;
  std::int64_t fmin = fmid, fmax = fmid, bmin = bmid, bmax = bmid;
  bool got_snake = false;

  // Widens a path's diagonal range by one at each end that stays inside the
  // box, otherwise narrows it, keeping the parity of the diagonals; the new
  // outer neighbours get `unreached`.
  void widen(std::int64_t& lo, std::int64_t& hi, std::int64_t* furthest,
             std::int64_t unreached) const {
    if (lo > dmin) {
      furthest[--lo - 1] = unreached;
    } else {
      ++lo;
    }
    if (hi < dmax) {
      furthest[++hi + 1] = unreached;
    } else {
      --hi;
    }
  }

  // One more edit on the forward path; the meeting point once it overlaps
  // the backward path.
  std::optional<Box> step_forward() {
    widen(fmin, fmax, fwd, -1);
    for (std::int64_t d = fmax; d >= fmin; d -= 2) {
      std::int64_t i1 = fwd[d - 1] >= fwd[d + 1] ? fwd[d - 1] + 1 : fwd[d + 1];
      const std::int64_t start = i1;
      std::int64_t i2 = i1 - d;
      while (i1 < lim1 && i2 < lim2 && h1[i1] == h2[i2]) ++i1, ++i2;
      if (i1 - start > kSnake) got_snake = true;
      fwd[d] = i1;
      if (odd && bmin <= d && d <= bmax && bwd[d] <= i1) return Box{i1, i2, true, true};
    }
    return std::nullopt;
  }

  // One more edit on the backward path, likewise.
  std::optional<Box> step_backward() {
    widen(bmin, bmax, bwd, kFar);
    for (std::int64_t d = bmax; d >= bmin; d -= 2) {
      std::int64_t i1 = bwd[d - 1] < bwd[d + 1] ? bwd[d - 1] : bwd[d + 1] - 1;
      const std::int64_t start = i1;
      std::int64_t i2 = i1 - d;
      while (i1 > off1 && i2 > off2 && h1[i1 - 1] == h2[i2 - 1]) --i1, --i2;
      if (start - i1 > kSnake) got_snake = true;
      bwd[d] = i1;
      if (!odd && fmin <= d && d <= fmax && i1 <= fwd[d]) return Box{i1, i2, true, true};
    }
    return std::nullopt;
  }

  // Whether the kSnake lines just before (step -1) or from (step +1) the
  // point (i1, i2) are equal.
  bool equal_run(std::int64_t i1, std::int64_t i2, std::int64_t step) const {
    const std::int64_t first = step < 0 ? -1 : 0;
    for (std::int64_t k = 0; k < kSnake; ++k) {
      const std::int64_t at = first + step * k;
      if (h1[i1 + at] != h2[i2 + at]) return false;
    }
    return true;
  }

  // A forward diagonal that has come far (measured from the box's corner,
  // less its distance from the middle diagonal) and ends in a long run of
  // equal lines; the furthest such one.
  std::optional<Box> forward_snake(std::int64_t cost) const {
    std::optional<Box> found;
    std::int64_t best = 0;
    for (std::int64_t d = fmax; d >= fmin; d -= 2) {
      const std::int64_t i1 = fwd[d], i2 = i1 - d;
      const std::int64_t v = (i1 - off1) + (i2 - off2) - (d > fmid ? d - fmid : fmid - d);
      if (v > kHeuristicFactor * cost && v > best && off1 + kSnake <= i1 && i1 < lim1 &&
          off2 + kSnake <= i2 && i2 < lim2 && equal_run(i1, i2, -1)) {
        best = v;
        found = Box{i1, i2, true, false};
      }
    }
    return found;
  }

  // The same from the other corner, on the backward path.
  std::optional<Box> backward_snake(std::int64_t cost) const {
    std::optional<Box> found;
    std::int64_t best = 0;
    for (std::int64_t d = bmax; d >= bmin; d -= 2) {
      const std::int64_t i1 = bwd[d], i2 = i1 - d;
      const std::int64_t v = (lim1 - i1) + (lim2 - i2) - (d > bmid ? d - bmid : bmid - d);
      if (v > kHeuristicFactor * cost && v > best && off1 < i1 && i1 <= lim1 - kSnake &&
          off2 < i2 && i2 <= lim2 - kSnake && equal_run(i1, i2, +1)) {
        best = v;
        found = Box{i1, i2, false, true};
      }
    }
    return found;
  }

  // The split at whichever path got furthest, for when the search costs too
  // much.
  Box furthest() const {
    std::int64_t fbest = -1, fbest1 = -1;
    for (std::int64_t d = fmax; d >= fmin; d -= 2) {
      std::int64_t i1 = std::min(fwd[d], lim1), i2 = i1 - d;
      if (lim2 < i2) i1 = lim2 + d, i2 = lim2;
      if (fbest < i1 + i2) fbest = i1 + i2, fbest1 = i1;
    }
    std::int64_t bbest = kFar, bbest1 = kFar;
    for (std::int64_t d = bmax; d >= bmin; d -= 2) {
      std::int64_t i1 = std::max(off1, bwd[d]), i2 = i1 - d;
      if (i2 < off2) i1 = off2 + d, i2 = off2;
      if (i1 + i2 < bbest) bbest = i1 + i2, bbest1 = i1;
    }
    if ((lim1 + lim2) - bbest < fbest - (off1 + off2)) return {fbest1, fbest - fbest1, true, false};
    return {bbest1, bbest - bbest1, false, true};
  }
};

// The forward and the backward paths grow by one edit per round until they
// meet; past the cost limits a long snake far along, or else the best point
// reached so far, is taken instead, so the result may be longer than minimal.
Myers::Box Myers::split(std::int64_t off1, std::int64_t lim1, std::int64_t off2, std::int64_t lim2,
                        bool need_min) {
  Search s{ha1_.data(),
           ha2_.data(),
           forward_.data() + diagonal_zero_,
           backward_.data() + diagonal_zero_,
           off1,
           lim1,
           off2,
           lim2};
  s.fwd[s.fmid] = off1;
  s.bwd[s.bmid] = lim1;
  for (std::int64_t cost = 1;; ++cost) {
    s.got_snake = false;
    if (auto met = s.step_forward()) return *met;
    if (auto met = s.step_backward()) return *met;
    if (need_min) continue;
    if (s.got_snake && cost > kHeuristicMinCost) {
      if (auto box = s.forward_snake(cost)) return *box;
      if (auto box = s.backward_snake(cost)) return *box;
    }
    if (cost >= max_cost_) return s.furthest();
  }
}

}  // namespace seltra::linediff::detail
