/*
 * Pairs small commit histories with the layout expected for each of their rows. A row's id and
 * parents are the input; its lanes, width and drawn cells are the expected result. Rows depend on
 * those above them, because a lane stays taken until the commit it waits for is listed, so
 * changing one row can alter the ones below.
 */
#pragma once
// Worked examples of the lane layout, shared by the layout tests (lanes) and
// the graph cell tests (glyphs). Letters stand for commit ids, newest first.

#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// The table fills these fields by position, so a change of their order must be made in every row.
struct LaneRow {
  std::string id;
  std::vector<std::string> parents;
  std::uint32_t lane;
  // Entry i is the lane of parents[i]. In "two tips on one base" Y sits in lane 1 but has {0},
  // since X already keeps lane 0 for B.
  std::vector<std::uint32_t> parent_lanes;
  // Lanes other than the row's own that were already waiting for a commit. One that is also a
  // parent's lane is drawn as the parent.
  std::vector<std::uint32_t> passing;
  // The highest lane used in the row plus one, gaps included: "┐ ●" is 3 wide although lane 1 is
  // free. Count columns, not bytes, since the symbols are multi-byte in UTF-8.
  std::uint32_t width;
  std::string cells;  // the drawn columns: "●" dot, "┐" parent, "│" passing, " " blank
};

struct LaneExample {
  std::string name;
  std::vector<LaneRow> rows;
};

inline const std::vector<LaneExample>& lane_examples() {
  // Built on the first call and shared by later ones, so the returned reference stays valid.
  static const std::vector<LaneExample> examples = {
      {"straight line",
       {{"C", {"B"}, 0, {0}, {}, 1, "●"},
        {"B", {"A"}, 0, {0}, {}, 1, "●"},
        {"A", {}, 0, {}, {}, 1, "●"}}},
      {"merge, second parent newer",
       {{"M", {"P1", "P2"}, 0, {0, 1}, {}, 2, "●┐"},
        {"P2", {"B"}, 1, {1}, {0}, 2, "│●"},
        {"P1", {"B"}, 0, {1}, {1}, 2, "●┐"},
        {"B", {"A"}, 1, {1}, {}, 2, " ●"},
        {"A", {}, 1, {}, {}, 2, " ●"}}},
      {"merge, first parent newer",
       {{"M", {"P1", "P2"}, 0, {0, 1}, {}, 2, "●┐"},
        {"P1", {"B"}, 0, {0}, {1}, 2, "●│"},
        {"P2", {"B"}, 1, {0}, {0}, 2, "┐●"},
        {"B", {"A"}, 0, {0}, {}, 1, "●"},
        {"A", {}, 0, {}, {}, 1, "●"}}},
      {"two tips on one base",
       {{"X", {"B"}, 0, {0}, {}, 1, "●"},
        {"Y", {"B"}, 1, {0}, {0}, 2, "┐●"},
        {"B", {"A"}, 0, {0}, {}, 1, "●"},
        {"A", {}, 0, {}, {}, 1, "●"}}},
      {"octopus merge",
       {{"M", {"P", "Q", "R"}, 0, {0, 1, 2}, {}, 3, "●┐┐"},
        {"P", {"B"}, 0, {0}, {1, 2}, 3, "●││"},
        {"Q", {"B"}, 1, {0}, {0, 2}, 3, "┐●│"},
        {"R", {"B"}, 2, {0}, {0}, 3, "┐ ●"},
        {"B", {}, 0, {}, {}, 1, "●"}}},
      {"reuse of a freed lane",
       {{"T1", {"A"}, 0, {0}, {}, 1, "●"},
        {"M", {"B", "S"}, 1, {1, 2}, {0}, 3, "│●┐"},
        {"S", {"B"}, 2, {1}, {0, 1}, 3, "│┐●"},
        {"T2", {"B"}, 2, {1}, {0, 1}, 3, "│┐●"},
        {"B", {"A"}, 1, {0}, {0}, 2, "┐●"},
        {"A", {}, 0, {}, {}, 1, "●"}}},
      {"parents never listed",
       {{"X", {"Z"}, 0, {0}, {}, 1, "●"},
        {"Y", {"B"}, 1, {1}, {0}, 2, "│●"},
        {"B", {"A"}, 1, {1}, {0}, 2, "│●"}}},
      {"parent listed before its child",
       {{"P", {"A"}, 0, {0}, {}, 1, "●"},
        {"C", {"P"}, 1, {1}, {0}, 2, "│●"},
        {"A", {}, 0, {}, {1}, 2, "●│"}}},
      // Path-limited histories, after their parents were rewritten.
      {"limited: straight line over a skipped commit",
       {{"C", {"A"}, 0, {0}, {}, 1, "●"},  //
        {"A", {}, 0, {}, {}, 1, "●"}}},
      {"limited: merge touching against both parents",
       {{"M", {"P1", "P2"}, 0, {0, 1}, {}, 2, "●┐"},
        {"P2", {"X"}, 1, {1}, {0}, 2, "│●"},
        {"P1", {"X"}, 0, {1}, {1}, 2, "●┐"},
        {"X", {}, 1, {}, {}, 2, " ●"}}},
  };
  return examples;
}

}  // namespace testsupport
