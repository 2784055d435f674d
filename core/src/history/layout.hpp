#pragma once
// The graph lane layout: one pass over the commits, newest first, that gives
// each commit a column and records which columns lead to its parents and which
// run past it. Pure; no repository involved.

#include <cstdint>
#include <functional>
#include <span>
#include <unordered_map>
#include <utility>
#include <vector>

#include "seltra/history.hpp"

namespace seltra::history {

// Commits with their parents, over dense ids (0 .. id_count - 1). Row r is the
// commit ids[r]; its parents are parents[begin(r) .. ends[r]), in parent
// order. Ids that are parents only (never listed) are fine. `add` keeps
// id_count above every id it is given.
struct Graph {
  std::vector<std::uint32_t> ids;
  std::vector<std::uint32_t> ends;
  std::vector<std::uint32_t> parents;
  std::uint32_t id_count = 0;

  std::size_t size() const { return ids.size(); }
  std::uint32_t begin(std::size_t r) const { return r == 0 ? 0 : ends[r - 1]; }
  void add(std::uint32_t id, std::span<const std::uint32_t> parent_ids);
};

// The lane table of one layout pass, fed the commits one at a time, newest
// first; ids are dense (the table grows to hold any id it is given).
//
// The table holds, per lane, the id of the commit the line in it heads for,
// or nothing. A commit takes the lane that heads for it (the lowest, but no id
// is ever in two lanes) or else the lowest free lane, appending one when none
// is free. Its first parent continues in its lane unless another lane already
// heads there; further parents join their existing lane or take the lowest
// free one. Lanes never move: a line keeps its column until it reaches its
// commit, and a freed column is reused only by a later new line. A lane
// passes a row when it held the same id before and after the row, which is
// every occupied lane except the commit's own.
class Lanes {
 public:
  explicit Lanes(std::uint32_t id_count);
  Row next(std::uint32_t id, std::span<const std::uint32_t> parents);

 private:
  void hold(std::uint32_t id);
  std::uint32_t place(std::uint32_t id);
  void release(std::uint32_t id);
  std::uint32_t lowest_free();
  // Gives `row` the occupied lanes but `lane` as its passing ones; passing_
  // holds them after.
  void set_passing(Row& row, std::uint32_t lane);

  // Each id is in at most one lane, so the table is kept as the lane of each
  // id plus the set of occupied lanes: "which lane heads for this id" and
  // "lowest free lane" need no scan over the lanes.
  std::vector<std::uint32_t> lane_of_;   // per id; kNoLane when no lane heads for it
  std::vector<std::uint64_t> occupied_;  // one bit per lane of the table
  std::uint32_t length_ = 0;             // lanes in the table; never shrinks
  std::size_t hint_ = 0;                 // no free lane lies in a word below this
  std::vector<std::uint64_t> passing_;   // the last row's passing lanes, trimmed
};

// One Row per commit of `graph`, same order.
std::vector<Row> layout(const Graph& graph);

// The same over any hashable id type: `pairs` holds (id, parent ids) per
// commit, newest first.
template <class Id, class Hash = std::hash<Id>>
std::vector<Row> layout(const std::vector<std::pair<Id, std::vector<Id>>>& pairs) {
  std::unordered_map<Id, std::uint32_t, Hash> dense;
  auto index = [&](const Id& id) {
    auto [it, added] = dense.try_emplace(id, static_cast<std::uint32_t>(dense.size()));
    return it->second;
  };
  Graph graph;
  std::vector<std::uint32_t> parents;
  for (const auto& [id, parent_ids] : pairs) {
    const std::uint32_t self = index(id);
    parents.clear();
    for (const Id& p : parent_ids) parents.push_back(index(p));
    graph.add(self, parents);
  }
  return layout(graph);
}

}  // namespace seltra::history
