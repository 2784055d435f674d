/*
 * Assigns graph columns with a bitmap of occupied lanes and a per-id lane lookup, so placing a
 * commit needs no scan over single lanes. `layout` feeds the rows of a `Graph` in order to one
 * `Lanes`, whose state after each row is the starting point of the next. `Lanes::next` finds or
 * places the commit, snapshots the passing lanes, then settles the parents. Rows must therefore
 * arrive children first, each exactly once.
 */
#include "history/layout.hpp"

#include <algorithm>
#include <bit>
#include <limits>

namespace seltra::history {
namespace {

constexpr std::uint32_t kNoLane = std::numeric_limits<std::uint32_t>::max();

// Needs at least one word and a nonzero last one, which trimmed bitmaps guarantee: {0, 1} gives 64
// + 63 - 63 = 64.
std::uint32_t highest_bit(const std::vector<std::uint64_t>& words) {
  return static_cast<std::uint32_t>((words.size() - 1) * 64 + 63 -
                                    static_cast<unsigned>(std::countl_zero(words.back())));
}

}  // namespace

void Graph::add(std::uint32_t id, std::span<const std::uint32_t> parent_ids) {
  ids.push_back(id);
  id_count = std::max(id_count, id + 1);
  for (std::uint32_t p : parent_ids) {
    parents.push_back(p);
    id_count = std::max(id_count, p + 1);
  }
  // The running total closes this row's slice, so a commit without parents repeats the previous
  // end.
  ends.push_back(static_cast<std::uint32_t>(parents.size()));
}

Lanes::Lanes(std::uint32_t id_count) : lane_of_(id_count, kNoLane) {}

// Only picks a lane; `place` must set its bit before the next search. Full words are skipped for
// good until `release` lowers `hint_`.
std::uint32_t Lanes::lowest_free() {
  for (; hint_ < occupied_.size(); ++hint_) {
    const std::uint64_t free_bits = ~occupied_[hint_];
    if (free_bits == 0) continue;
    const auto lane =
        static_cast<std::uint32_t>(hint_ * 64 + static_cast<unsigned>(std::countr_zero(free_bits)));
    // The last word has zero bits beyond the table. With three lanes, 0b101 yields lane 1, but
    // 0b111 yields 3, which equals `length_`, so a lane is appended.
    if (lane < length_) return lane;
    break;
  }
  if (length_ % 64 == 0) occupied_.push_back(0);
  return length_++;
}

std::uint32_t Lanes::place(std::uint32_t id) {
  const std::uint32_t lane = lowest_free();
  occupied_[lane / 64] |= std::uint64_t{1} << (lane % 64);
  lane_of_[id] = lane;
  return lane;
}

// The id must hold a lane, since kNoLane would index far outside the bitmap.
void Lanes::release(std::uint32_t id) {
  const std::uint32_t lane = lane_of_[id];
  lane_of_[id] = kNoLane;
  occupied_[lane / 64] &= ~(std::uint64_t{1} << (lane % 64));
  hint_ = std::min<std::size_t>(hint_, lane / 64);
}

std::vector<std::uint64_t> Lanes::occupied_except(std::uint32_t lane) const {
  const std::size_t lane_word = lane / 64;
  const std::uint64_t lane_mask = ~(std::uint64_t{1} << (lane % 64));
  auto word = [&](std::size_t w) {
    return w == lane_word ? occupied_[w] & lane_mask : occupied_[w];
  };
  // Trailing zero words are dropped with the lane already masked out, so a nonempty result ends in
  // a nonzero word.
  std::size_t n = occupied_.size();
  while (n > 0 && word(n - 1) == 0) --n;
  std::vector<std::uint64_t> out(occupied_.begin(),
                                 occupied_.begin() + static_cast<std::ptrdiff_t>(n));
  if (lane_word < n) out[lane_word] &= lane_mask;
  return out;
}

void Lanes::hold(std::uint32_t id) {
  if (id < lane_of_.size()) return;
  // Room grows by doubling, but only the ids given are written: the room
  // beyond them costs no memory until it is used.
  if (id >= lane_of_.capacity())
    lane_of_.reserve(std::max<std::size_t>(id + 1, lane_of_.capacity() * 2));
  lane_of_.resize(std::size_t{id} + 1, kNoLane);
}

Row Lanes::next(std::uint32_t id, std::span<const std::uint32_t> parents) {
  hold(id);
  for (std::uint32_t parent : parents) hold(parent);
  Row row;
  std::uint32_t lane = lane_of_[id];
  if (lane == kNoLane) lane = place(id);
  row.lane = lane;
  // The lanes that hold the same id before and after this row: every
  // occupied lane but the commit's own, as this row changes only its own lane
  // and lanes that were free.
  row.passing_ = occupied_except(lane);

  row.parent_lanes.reserve(parents.size());
  for (std::size_t k = 0; k < parents.size(); ++k) {
    const std::uint32_t parent = parents[k];
    std::uint32_t parent_lane = lane_of_[parent];
    if (parent_lane == kNoLane) {
      if (k == 0) {
        // The first parent continues the commit's line.
        lane_of_[parent] = lane;
        // The lane passes to the parent with its bit still set; clearing the id keeps the release
        // below from freeing it.
        lane_of_[id] = kNoLane;
        parent_lane = lane;
      } else {
        parent_lane = place(parent);
      }
    }
    row.parent_lanes.push_back(parent_lane);
  }
  // Reached with the lane still held when there are no parents or the first already had a lane.
  // Releasing only now keeps further parents out of this column.
  if (lane_of_[id] == lane) release(id);

  std::uint32_t top = lane;
  for (std::uint32_t l : row.parent_lanes) top = std::max(top, l);
  if (!row.passing_.empty()) top = std::max(top, highest_bit(row.passing_));
  row.width = top + 1;
  return row;
}

std::vector<Row> layout(const Graph& graph) {
  std::vector<Row> rows;
  rows.reserve(graph.size());
  Lanes lanes(graph.id_count);
  for (std::size_t r = 0; r < graph.size(); ++r) {
    const std::uint32_t begin = graph.begin(r);
    rows.push_back(
        lanes.next(graph.ids[r], std::span(graph.parents).subspan(begin, graph.ends[r] - begin)));
  }
  return rows;
}

std::vector<std::uint32_t> Row::passing() const {
  std::vector<std::uint32_t> out;
  each_passing_run([&](std::uint32_t begin, std::uint32_t end) {
    for (std::uint32_t i = begin; i < end; ++i) out.push_back(i);
  });
  return out;
}

Row Row::make(std::uint32_t lane, std::vector<std::uint32_t> parent_lanes,
              const std::vector<std::uint32_t>& passing) {
  Row row;
  row.lane = lane;
  row.parent_lanes = std::move(parent_lanes);
  std::uint32_t top = lane;
  for (std::uint32_t l : row.parent_lanes) top = std::max(top, l);
  for (std::uint32_t i : passing) {
    top = std::max(top, i);
    // Lanes may come in any order; growth happens only to set a bit in the new last word, so it is
    // never zero.
    if (row.passing_.size() <= i / 64) row.passing_.resize(i / 64 + 1);
    row.passing_[i / 64] |= std::uint64_t{1} << (i % 64);
  }
  row.width = top + 1;
  return row;
}

}  // namespace seltra::history
