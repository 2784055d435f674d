/*
 * Checks the widgets by drawing them into small in-memory buffers and comparing the text and style
 * of the resulting cells. Block is tested for its border, title and inner area, render_list for
 * its window, its calls to the item builder and its highlight, and render_paragraph for scrolling
 * and cutting. ListState carries the selection and offset into render_list, which writes the new
 * offset back, so the list tests set the state first and read it after drawing.
 */
#include "term/widgets.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace term {
namespace {

constexpr Color kBlue = Color::rgb(92, 157, 255);

std::vector<std::string> rows(const Buffer& buf) {
  std::vector<std::string> out;
  for (std::uint16_t y = buf.area().y; y < buf.area().bottom(); ++y) out.push_back(buf.row_text(y));
  return out;
}

TEST(Block, BordersTitleAndColours) {
  Buffer buf(Rect{0, 0, 12, 4});
  // The area leaves columns 0 and 11 free, so a cell drawn outside it would show up in the rows.
  Block{"History", Style{}.with_fg(kBlue), Style{}}.render(buf, Rect{1, 0, 10, 4});
  EXPECT_EQ(rows(buf), (std::vector<std::string>{
                           " ┌History─┐ ",
                           " │        │ ",
                           " │        │ ",
                           " └────────┘ ",
                       }));
  EXPECT_EQ(buf.at(1, 0).style.fg, kBlue);
  EXPECT_EQ(buf.at(2, 0).style, Style{});  // title in its own style
  // The seven letters of the title fill columns 2 to 8, so column 9 is the first border cell after
  // it.
  EXPECT_EQ(buf.at(9, 0).style.fg, kBlue);
  EXPECT_EQ(buf.at(10, 3).style.fg, kBlue);
  EXPECT_EQ(buf.at(0, 0).style, Style{});
}

TEST(Block, SmallAreasAndLongTitles) {
  const struct {
    const char* name;
    Rect area;
    std::vector<std::string> rows;
  } table[] = {
      {"title cut at the corner", {0, 0, 6, 2}, {"┌Hist┐", "└────┘"}},
      {"two by two", {0, 0, 2, 2}, {"┌┐", "└┘"}},
      {"one row", {0, 0, 4, 1}, {"┌Hi┐"}},
      {"one column", {0, 0, 1, 3}, {"┌", "│", "└"}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Buffer buf(c.area);
    // A width of 4 leaves two cells between the corners, which "Hi" fills exactly; at width 6
    // "History" is cut to four letters.
    Block{c.area.height == 1 ? "Hi" : "History", Style{}, Style{}}.render(buf, c.area);
    EXPECT_EQ(rows(buf), c.rows);
  }
}

TEST(Block, Inner) {
  EXPECT_EQ(Block::inner(Rect{2, 3, 10, 5}), (Rect{3, 4, 8, 3}));
  EXPECT_EQ(Block::inner(Rect{2, 3, 2, 2}), (Rect{3, 4, 0, 0}));
  // One column is less than the two borders take; only emptiness is required here, not a
  // particular position.
  EXPECT_TRUE(Block::inner(Rect{2, 3, 1, 5}).empty());
}

// The offset rule: the window moves just enough to show the selection, and
// no selection puts it back to 0.
TEST(RenderList, OffsetKeepsTheSelectionVisible) {
  // The window has five rows, so a selection below it gives offset selected - 4: 7 gives 3, and 15
  // gives 11. A selection above becomes the offset itself, as when 6 items remain and offset 30
  // drops to 5. Selection 50 of 8 items is treated as 7, giving 3.
  const struct {
    const char* name;
    std::size_t count;
    std::optional<std::size_t> selected;
    std::size_t offset_before;
    std::size_t offset_after;
  } table[] = {
      {"selection inside the window", 20, 3, 0, 0},
      {"selection below moves the window down", 20, 7, 0, 3},
      {"selection far below", 20, 19, 0, 15},
      {"selection above moves the window up", 20, 2, 10, 2},
      {"selection at the last visible row stays", 20, 14, 10, 10},
      {"one past the last visible row scrolls by one", 20, 15, 10, 11},
      {"no selection resets", 20, std::nullopt, 10, 0},
      {"selection past the end counts as the last item", 8, 50, 0, 3},
      {"list shrank under the window", 6, 5, 30, 5},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Buffer buf(Rect{0, 0, 5, 5});
    ListState state;
    // The fields are set directly, without select(), so a reset to 0 can only come from
    // render_list.
    state.selected = c.selected;
    state.offset = c.offset_before;
    render_list(
        buf, buf.area(), c.count, [](std::size_t i) { return Line(std::to_string(i), Style{}); },
        state);
    EXPECT_EQ(state.offset, c.offset_after);
    EXPECT_EQ(state.selected, c.selected);  // drawing never changes the selection
    // The labels have at most two digits in five columns, so a blank always ends the first one.
    EXPECT_EQ(buf.row_text(0).substr(0, buf.row_text(0).find(' ')),
              c.offset_after < c.count ? std::to_string(c.offset_after) : "");
  }
}

TEST(ListState, SelectingNothingResetsTheOffset) {
  ListState state;
  state.select(12);
  state.offset = 9;
  state.select(4);
  // Item 4 lies above offset 9, yet the offset stays: select() clears it only for no selection,
  // and drawing moves the window.
  EXPECT_EQ(state.offset, 9u);
  state.select(std::nullopt);
  EXPECT_EQ(state.offset, 0u);
}

TEST(RenderList, BuildsOnlyTheVisibleItems) {
  for (std::size_t count : {std::size_t{30}, std::size_t{32768}}) {
    SCOPED_TRACE(count);
    Buffer buf(Rect{0, 0, 10, 6});
    ListState state;
    state.select(count / 2);
    std::vector<std::size_t> built;
    render_list(
        buf, buf.area(), count,
        [&](std::size_t i) {
          built.push_back(i);
          return Line("x", Style{});
        },
        state);
    std::vector<std::size_t> visible;
    // From offset 0 the selection lands on the last of six rows, so 30 items build 10 to 15. The
    // comparison also fixes the order and that no item is built twice.
    for (std::size_t i = count / 2 - 5; i <= count / 2; ++i) visible.push_back(i);
    EXPECT_EQ(built, visible);
  }
}

TEST(RenderList, HighlightReversesTheWholeSelectedRow) {
  Buffer buf(Rect{0, 0, 8, 4});
  ListState state;
  state.select(1);
  const Rect area{1, 1, 6, 3};
  render_list(
      buf, area, 3,
      [](std::size_t i) { return Line("item" + std::to_string(i), Style{}.with_fg(kBlue)); },
      state);
  EXPECT_EQ(rows(buf), (std::vector<std::string>{"        ", " item0  ", " item1  ", " item2  "}));
  for (std::uint16_t y = 0; y < 4; ++y) {
    for (std::uint16_t x = 0; x < 8; ++x) {
      // Item 1 is on the area's second row, y = 2. Column 6 is past the end of "item1" but must be
      // reversed too.
      const bool inside = y == 2 && x >= 1 && x < 7;
      EXPECT_EQ(buf.at(x, y).style.reversed, inside) << x << "," << y;
    }
  }
  EXPECT_EQ(buf.at(1, 2).style.fg, kBlue);  // the item keeps its colours
}

TEST(RenderParagraph, ScrollsAndCutsWithoutWrapping) {
  const std::vector<Line> lines = {Line("zero", Style{}), Line("one is long", Style{}),
                                   Line("two", Style{}), Line("three", Style{})};
  // Scrolling is not held back at the end: 3 leaves one line above two blank rows, and 4 or more
  // shows only blanks.
  const struct {
    std::size_t scroll;
    std::vector<std::string> rows;
  } table[] = {
      {0, {"zero  ", "one is", "two   "}},    {1, {"one is", "two   ", "three "}},
      {3, {"three ", "      ", "      "}},    {4, {"      ", "      ", "      "}},
      {1000, {"      ", "      ", "      "}},
  };
  for (const auto& c : table) {
    SCOPED_TRACE(c.scroll);
    Buffer buf(Rect{0, 0, 6, 3});
    render_paragraph(buf, buf.area(), lines, c.scroll);
    EXPECT_EQ(rows(buf), c.rows);
  }
}

}  // namespace
}  // namespace term
