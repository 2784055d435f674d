/*
 * Checks the lanes that layout gives to a list of commits and their parents, and the Row that
 * describes each line of the graph. Small cases are compared with lanes written out by hand.
 * Random histories go through both layout and reference_layout, a slow and plain version of the
 * same rules, and the rows must be equal. Row's packed set of passing lanes is also tested alone,
 * around the edges of its words.
 */
#include "history/layout.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>
#include <random>
#include <string>
#include <utility>
#include <vector>

#include "lane_examples.hpp"
#include "row_print.hpp"

namespace seltra::history {
namespace {

using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

// Asks for the passing lanes in two ways, as a list and lane by lane, and the two must agree.
void expect_row(const Row& row, std::uint32_t lane, const std::vector<std::uint32_t>& parent_lanes,
                const std::vector<std::uint32_t>& passing, std::uint32_t width) {
  EXPECT_EQ(row.lane, lane);
  EXPECT_EQ(row.parent_lanes, parent_lanes);
  EXPECT_EQ(row.passing(), passing);
  EXPECT_EQ(row.width, width);
  // Goes 70 lanes beyond the width, more than a 64-bit word, so that questions past the end are
  // answered "no" too.
  for (std::uint32_t i = 0; i < width + 70; ++i) {
    const bool listed = std::find(passing.begin(), passing.end(), i) != passing.end();
    ASSERT_EQ(row.passes(i), listed) << "lane " << i;
  }
}

TEST(Layout, WorkedExamples) {
  for (const auto& example : testsupport::lane_examples()) {
    SCOPED_TRACE(example.name);
    Pairs pairs;
    for (const auto& r : example.rows) pairs.emplace_back(r.id, r.parents);
    const std::vector<Row> rows = layout(pairs);
    ASSERT_EQ(rows.size(), example.rows.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& want = example.rows[i];
      SCOPED_TRACE("row " + want.id);
      expect_row(rows[i], want.lane, want.parent_lanes, want.passing, want.width);
    }
  }
}

TEST(Layout, EmptyInputGivesNoRows) {
  EXPECT_TRUE(layout(Pairs{}).empty());
}

TEST(Layout, RootFreesItsLaneForTheNextLine) {
  // Two unrelated roots: the first frees lane 0, the second takes it again.
  const auto rows = layout(Pairs{{"A", {}}, {"B", {}}});
  ASSERT_EQ(rows.size(), 2u);
  expect_row(rows[0], 0, {}, {}, 1);
  expect_row(rows[1], 0, {}, {}, 1);
}

TEST(Layout, RepeatedParentGetsTheSameLaneTwice) {
  // M leaves lane 0 waiting for P, so N starts in lane 1. Q takes over N's lane, R opens lane 2,
  // and the second Q finds lane 1 again, giving {1, 2, 1}. When P closes lane 0, lanes 1 and 2
  // still wait for Q and R.
  const auto rows = layout(Pairs{{"M", {"P", "P"}}, {"N", {"Q", "R", "Q"}}, {"P", {}}});
  expect_row(rows[0], 0, {0, 0}, {}, 1);
  expect_row(rows[1], 1, {1, 2, 1}, {0}, 3);
  expect_row(rows[2], 0, {}, {1, 2}, 3);
}

TEST(Layout, WideRowsDescribeEveryLane) {
  // 100 tips with separate parents open 100 lanes (more than one word of
  // bits); the last parents close them from the left.
  Pairs pairs;
  for (int i = 0; i < 100; ++i)
    pairs.push_back({"T" + std::to_string(i), {"P" + std::to_string(i)}});
  for (int i = 0; i < 100; ++i) pairs.push_back({"P" + std::to_string(i), {}});
  const auto rows = layout(pairs);
  std::vector<std::uint32_t> below;
  for (std::uint32_t i = 0; i < 99; ++i) below.push_back(i);
  // Row 99 is T99, the last tip: lanes 0 to 98 already wait for their parents and pass it by.
  expect_row(rows[99], 99, {99}, below, 100);
  std::vector<std::uint32_t> above;
  for (std::uint32_t i = 65; i < 100; ++i) above.push_back(i);
  // Row 164 is P64. Lanes 0 to 63 have closed and 65 to 99 are still open; the width stays 100
  // because it reaches to the highest lane, not to the number of open ones.
  expect_row(rows[164], 64, {}, above, 100);
  expect_row(rows[199], 99, {}, {}, 100);
}

TEST(Row, PassingRunsAcrossWords) {
  const std::vector<std::vector<std::uint32_t>> cases = {
      {},
      {0},
      {63},
      {64},
      {63, 64},
      {0, 1, 2, 5, 6, 63},
      {60, 61, 62, 63, 64, 65, 66, 127, 128, 129, 200},
  };
  std::vector<std::vector<std::uint32_t>> all = cases;
  std::vector<std::uint32_t> full;
  for (std::uint32_t i = 0; i < 192; ++i) full.push_back(i);  // ends on a word boundary
  all.push_back(full);
  // A gap at lane 100, inside the second word, makes two runs: 0 to 99 and 101 to 191.
  full.erase(full.begin() + 100);
  all.push_back(full);
  for (const auto& lanes : all) {
    // The row's own lane is 300, above all the listed ones, so it can't be mixed up with them.
    const Row row = Row::make(300, {}, lanes);
    std::vector<std::uint32_t> seen;
    std::uint32_t last_end = 0;
    bool first = true;
    // Runs are half open: lanes 63 and 64 come as one run from 63 to 65, though they lie in
    // different words.
    row.each_passing_run([&](std::uint32_t begin, std::uint32_t end) {
      EXPECT_LT(begin, end);
      if (!first) {
        EXPECT_GT(begin, last_end);  // runs are maximal
      }
      first = false;
      last_end = end;
      for (std::uint32_t i = begin; i < end; ++i) seen.push_back(i);
    });
    EXPECT_EQ(seen, lanes);
    for (std::uint32_t i = 0; i < 320; ++i)
      EXPECT_EQ(row.passes(i), std::find(lanes.begin(), lanes.end(), i) != lanes.end()) << i;
    EXPECT_EQ(Row(row), row);
  }
}

// The layout exactly as its rules read: a table of slots copied on every
// row and searched linearly.
std::vector<Row> reference_layout(const std::vector<std::pair<int, std::vector<int>>>& pairs) {
  // Each slot holds the id its lane is waiting for, or nothing when the lane is free. Slots are
  // emptied but never removed, so a lane keeps its number.
  std::vector<std::optional<int>> table;
  std::vector<Row> out;
  auto find = [&](int id) -> std::optional<std::uint32_t> {
    for (std::uint32_t i = 0; i < table.size(); ++i)
      if (table[i] == id) return i;
    return std::nullopt;
  };
  // Gives the lowest free lane, or a new one at the end. The slot stays empty until the caller
  // fills it, which must happen before the next call or the same lane is given out twice.
  auto take_free = [&]() -> std::uint32_t {
    for (std::uint32_t i = 0; i < table.size(); ++i)
      if (!table[i]) return i;
    table.emplace_back();
    return static_cast<std::uint32_t>(table.size() - 1);
  };
  for (const auto& [id, parents] : pairs) {
    // The table before this row changes it, needed at the end to tell which lanes merely pass.
    const auto snapshot = table;
    const auto found = find(id);
    const std::uint32_t lane = found ? *found : take_free();
    for (auto& slot : table)
      if (slot == id) slot.reset();
    // Holds the commit's own lane while its parents are placed, so that take_free can't give it to
    // a second parent.
    table[lane] = id;
    std::vector<std::uint32_t> parent_lanes;
    for (std::size_t k = 0; k < parents.size(); ++k) {
      std::uint32_t pl;
      // A parent some lane already waits for is joined there. Otherwise the first parent carries
      // on in the commit's lane, and later ones take free lanes.
      if (auto at = find(parents[k])) {
        pl = *at;
      } else if (k == 0) {
        pl = lane;
        table[lane] = parents[k];
      } else {
        pl = take_free();
        table[pl] = parents[k];
      }
      parent_lanes.push_back(pl);
    }
    // Still holding the commit's id means that no parent took the lane over, as with a root or a
    // first parent found in another lane. It is free from the next row on.
    if (table[lane] == id) table[lane].reset();
    std::vector<std::uint32_t> passing;
    // A lane passes only if it waits for the same id before and after the row. One that was freed
    // and taken again, or newly opened, doesn't count.
    for (std::uint32_t i = 0; i < snapshot.size(); ++i)
      if (snapshot[i] && table[i] == snapshot[i]) passing.push_back(i);
    out.push_back(Row::make(lane, std::move(parent_lanes), passing));
  }
  return out;
}

// Random histories with the shapes that matter: merges, octopus merges,
// repeated parents, parents never listed, parents listed before their
// children, and enough concurrent lines to need several words of lanes.
std::vector<std::pair<int, std::vector<int>>> random_history(std::mt19937& rng, int n) {
  std::vector<std::pair<int, std::vector<int>>> pairs;
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  for (int i = 0; i < n; ++i) {
    std::vector<int> parents;
    const int kind = pick(0, 19);
    // Of 20 equally likely kinds, one is a root, 13 have one parent, four have two and two have
    // three to five.
    const int count = kind == 0 ? 0 : kind < 14 ? 1 : kind < 18 ? 2 : pick(3, 5);
    for (int k = 0; k < count; ++k) {
      // Mostly older listed commits, sometimes far back, sometimes never
      // listed (ids beyond n), rarely an already listed one.
      const int roll = pick(0, 99);
      // The test for i > 0 keeps the range valid, as the first commit has none before it. Ids
      // equal row numbers, so a smaller one is already listed and one from n up never is. The
      // limit n - 1 makes parents near the end coincide.
      if (roll < 3 && i > 0)
        parents.push_back(pick(0, i - 1));
      else if (roll < 10)
        parents.push_back(n + pick(0, 50));
      else if (roll < 40)
        parents.push_back(std::min(n - 1, i + pick(1, 400)));
      else
        parents.push_back(std::min(n - 1, i + pick(1, 4)));
    }
    pairs.push_back({i, parents});
  }
  return pairs;
}

TEST(Layout, AgreesWithTheRulesOnRandomHistories) {
  // Fixed seeds, so that a failure named by its seed can be run again.
  for (unsigned seed = 1; seed <= 60; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed));
    std::mt19937 rng(seed);
    const auto pairs = random_history(rng, 600);
    const auto want = reference_layout(pairs);
    const auto got = layout(pairs);
    ASSERT_EQ(got.size(), want.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      // Stops at the first row that differs, since a wrong lane there would spoil the rows after
      // it as well.
      ASSERT_EQ(got[i], want[i]) << "row " << i << ": lane " << got[i].lane << " vs "
                                 << want[i].lane << ", width " << got[i].width << " vs "
                                 << want[i].width;
    }
  }
}

}  // namespace
}  // namespace seltra::history
