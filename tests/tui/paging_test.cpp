#include <gtest/gtest.h>

#include <string>

#include "panes.hpp"

namespace tui {
namespace {

using seltra::Direction;

TEST(Paging, ListSelectionAndOffsetMoveTogetherUntilAnEnd) {
  struct Case {
    const char* name;
    std::optional<std::size_t> at;
    std::size_t count, offset, height;
    Direction direction;
    Paging paging;
    std::size_t selected, new_offset;
  };
  const Case cases[] = {
      {"a page down", 3, 100, 0, 10, Direction::Down, Paging::Page, 13, 10},
      {"half a page up", 13, 100, 10, 10, Direction::Up, Paging::HalfPage, 8, 5},
      // Near the end the last item stops the selection, and the offset stops
      // where the last item is on the last row.
      {"down to the last item", 95, 100, 88, 10, Direction::Down, Paging::Page, 99, 90},
      {"a short list", 0, 4, 0, 10, Direction::Down, Paging::Page, 3, 0},
      {"up past the top", 4, 100, 2, 10, Direction::Up, Paging::Page, 0, 0},
      {"nothing selected", std::nullopt, 100, 0, 10, Direction::Down, Paging::Page, 10, 10},
      // A pane not drawn yet, or one row high, still moves by one.
      {"no height", 5, 100, 5, 0, Direction::Down, Paging::HalfPage, 6, 6},
      {"a selection past the end", 250, 100, 0, 10, Direction::Up, Paging::Page, 89, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const ListPage to = page_list(c.at, c.count, c.offset, c.height, c.direction, c.paging);
    EXPECT_EQ(to.selected, c.selected);
    EXPECT_EQ(to.offset, c.new_offset);
  }
}

}  // namespace
}  // namespace tui
