/*
 * Checks how split cuts a Rect into adjoining pieces, down or across, from a list of percentage,
 * min and length constraints. One test nests two splits, handing the middle row of the first to
 * the second, and compares whole rectangles. The other lists only sizes, runs each case in both
 * directions and adds the sizes up from the area's origin to get the wanted positions.
 */
#include "term/layout.hpp"

#include <gtest/gtest.h>

#include <ostream>
#include <vector>

namespace term {

// googletest prints a Rect through this when a comparison fails, for example {0,15 35x14}. It must
// stay in Rect's namespace, outside the unnamed one, so that argument-dependent lookup finds it.
std::ostream& operator<<(std::ostream& os, const Rect& r) {
  return os << "{" << r.x << "," << r.y << " " << r.width << "x" << r.height << "}";
}

namespace {

// The front end's screen: [50%, min 3, length 1] down, [35%, min 10] across
// the middle band.
constexpr Constraint kRows[] = {Constraint::percentage(50), Constraint::min(3),
                                Constraint::length(1)};
constexpr Constraint kCols[] = {Constraint::percentage(35), Constraint::min(10)};

TEST(Split, ScreenLayoutAtTwoSizes) {
  const struct {
    std::uint16_t width, height;
    std::vector<Rect> rows;
    std::vector<Rect> cols;  // of the middle band
  } table[] = {
      {100,
       30,
       {{0, 0, 100, 15}, {0, 15, 100, 14}, {0, 29, 100, 1}},
       {{0, 15, 35, 14}, {35, 15, 65, 14}}},
      {80,
       24,
       {{0, 0, 80, 12}, {0, 12, 80, 11}, {0, 23, 80, 1}},
       {{0, 12, 28, 11}, {28, 12, 52, 11}}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(testing::Message() << c.width << "x" << c.height);
    const auto rows = split(Rect{0, 0, c.width, c.height}, Direction::Vertical, kRows);
    EXPECT_EQ(rows, c.rows);
    const auto cols = split(rows[1], Direction::Horizontal, kCols);
    EXPECT_EQ(cols, c.cols);
  }
}

TEST(Split, Sizes) {
  using C = Constraint;
  const struct {
    const char* name;
    std::uint16_t total;
    std::vector<Constraint> constraints;
    // Percentages round to nearest: 50% of 29 is 14.5 and gives 15, 33% of 10 gives 3. An odd cell
    // between two mins goes to the earlier one: 9 cells become 5 and 4.
    std::vector<std::uint16_t> sizes;
  } table[] = {
      {"odd height rounds half up", 29, {C::percentage(50), C::min(3), C::length(1)}, {15, 13, 1}},
      {"percentage rounds to nearest", 10, {C::percentage(33), C::min(0)}, {3, 7}},
      {"min takes the rest", 20, {C::length(2), C::min(3), C::length(4)}, {2, 14, 4}},
      {"two mins share the rest", 11, {C::min(1), C::min(1), C::length(2)}, {5, 4, 2}},
      {"no min leaves the rest empty", 10, {C::length(2), C::percentage(50)}, {2, 5}},
      {"percentage above 100 is 100", 10, {C::percentage(250), C::min(0)}, {10, 0}},
      {"too small: the last piece shrinks first",
       4,
       {C::percentage(50), C::min(3), C::length(1)},
       {2, 2, 0}},
      {"too small: then the earlier ones",
       1,
       {C::percentage(50), C::min(3), C::length(1)},
       {1, 0, 0}},
      {"nothing to split", 0, {C::percentage(50), C::min(3), C::length(1)}, {0, 0, 0}},
      {"no constraints", 10, {}, {}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    for (Direction d : {Direction::Vertical, Direction::Horizontal}) {
      const bool vertical = d == Direction::Vertical;
      // The origin is off zero and differs in x and y, so a position counted from 0 or taken from
      // the wrong axis fails.
      const Rect area = vertical ? Rect{3, 5, 7, c.total} : Rect{5, 3, c.total, 7};
      const auto rects = split(area, d, c.constraints);
      ASSERT_EQ(rects.size(), c.sizes.size());
      std::uint16_t pos = vertical ? area.y : area.x;
      for (std::size_t i = 0; i < rects.size(); ++i) {
        const Rect want = vertical ? Rect{3, pos, 7, c.sizes[i]} : Rect{pos, 3, c.sizes[i], 7};
        EXPECT_EQ(rects[i], want) << "piece " << i;
        // An empty piece doesn't move pos: sizes 2, 2, 0 from y 5 start at 5, 7 and 9.
        pos = static_cast<std::uint16_t>(pos + c.sizes[i]);
      }
    }
  }
}

}  // namespace
}  // namespace term
