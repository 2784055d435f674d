/*
 * Checks where text lands when it is drawn into a Buffer, and which bytes render makes from two
 * frames. The layout tests draw with set_string or set_line and read back the cells, the row text
 * and the returned end column. The render tests draw the same way, pass the previous frame (null
 * for the first) and the next one, and compare the whole output string. So a change to clipping,
 * tabs or widths can fail tests in both halves.
 */
#include "term/buffer.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace term {
namespace {

constexpr Color kRed = Color::rgb(255, 0, 0);

// The cells of row y, one symbol each (an empty symbol for a covered cell).
std::vector<std::string> cells(const Buffer& buf, std::uint16_t y) {
  std::vector<std::string> out;
  // Columns are absolute, so the walk starts at the area's own left edge, and right() is one past
  // the last column.
  for (std::uint16_t x = buf.area().x; x < buf.area().right(); ++x)
    out.push_back(buf.at(x, y).symbol);
  return out;
}

// Each row draws from column 0 into a fresh one-row buffer and checks the cells together with the
// returned end. A wide character counts two columns, so two of them end at 4. When "ab中" is cut at
// 3, column 2 stays blank but the end is still 3, the clip edge.
TEST(SetString, LaysOutCharacters) {
  // clang-format off
  const struct {
    const char* name;
    // A std::string and not a C string, because the NUL row holds a zero byte in the middle.
    std::string text;
    // Counted in columns from the start of the drawing; the buffer's right edge still limits it,
    // so 100 gives 6 cells here.
    std::uint16_t max_width;
    std::vector<std::string> cells;  // the 6 cells of the row
    std::uint16_t end;
  } table[] = {
      {"ascii", "abc", 6, {"a", "b", "c", " ", " ", " "}, 3},
      {"clipped", "abcdefgh", 4, {"a", "b", "c", "d", " ", " "}, 4},
      {"clipped by the buffer", "abcdefgh", 100, {"a", "b", "c", "d", "e", "f"}, 6},
      {"wide takes two cells", "中文", 6, {"中", "", "文", "", " ", " "}, 4},
      {"wide not fitting is not drawn", "ab中", 3, {"a", "b", " ", " ", " ", " "}, 3},
      {"combining mark joins", "e\xCC\x81x", 6, {"e\xCC\x81", "x", " ", " ", " ", " "}, 2},
      {"mark after the clip edge joins", "abc\xCC\x81z", 3, {"a", "b", "c\xCC\x81", " ", " ", " "}, 3},
      {"leading mark is dropped", "\xCC\x81" "a", 6, {"a", " ", " ", " ", " ", " "}, 1},
      {"zero-width space dropped", "a\xE2\x80\x8B" "b", 6, {"a", "b", " ", " ", " ", " "}, 2},
      {"bidi override dropped", "a\xE2\x80\xAE" "b", 6, {"a", "b", " ", " ", " ", " "}, 2},
      {"ESC picture", "a\x1b" "b", 6, {"a", "\xE2\x90\x9B", "b", " ", " ", " "}, 3},
      {"NUL picture", std::string("a\0b", 3), 6, {"a", "\xE2\x90\x80", "b", " ", " ", " "}, 3},
      {"CR and LF pictures", "\r\n", 6, {"\xE2\x90\x8D", "\xE2\x90\x8A", " ", " ", " ", " "}, 2},
      {"DEL picture", "\x7F", 6, {"\xE2\x90\xA1", " ", " ", " ", " ", " "}, 1},
      {"C1 is replaced", "\xC2\x9B" "1", 6, {"\xEF\xBF\xBD", "1", " ", " ", " ", " "}, 2},
      {"ends of C1 and C0", "\xC2\x80\xC2\x9F\x1F\xC2\xA0", 6, {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xE2\x90\x9F", "\xC2\xA0", " ", " "}, 4},
      {"invalid byte", "\xFF" "a", 6, {"\xEF\xBF\xBD", "a", " ", " ", " ", " "}, 2},
      {"maximal invalid subpart is one cell", "\xE2\x82" "A", 6, {"\xEF\xBF\xBD", "A", " ", " ", " ", " "}, 2},
      {"truncated at the end", "a\xF0\x9F\x98", 6, {"a", "\xEF\xBF\xBD", " ", " ", " ", " "}, 2},
      {"surrogate is invalid", "\xED\xA0\x80", 6, {"\xEF\xBF\xBD", "\xEF\xBF\xBD", "\xEF\xBF\xBD", " ", " ", " "}, 3},
  };
  // clang-format on
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Buffer buf(Rect{0, 0, 6, 1});
    // The last argument is the column that tab stops are counted from.
    EXPECT_EQ(buf.set_string(0, 0, c.text, Style{}, c.max_width, 0), c.end);
    EXPECT_EQ(cells(buf, 0), c.cells);
  }
}

TEST(SetString, TabsAdvanceToMultiplesOfEightFromTheOrigin) {
  Buffer buf(Rect{0, 0, 20, 2});
  // From the line start at column 0.
  EXPECT_EQ(buf.set_string(0, 0, "ab\tc\td", Style{}, 20, 0), 17);
  // Columns 0 and 1 hold "ab", the first tab runs to 8 and the second from 9 to 16, so d ends the
  // text at 17.
  EXPECT_EQ(buf.row_text(0), "ab      c       d   ");
  // Drawn from column 3, tabs still count from the origin at column 2.
  EXPECT_EQ(buf.set_string(3, 1, "x\ty", Style{}, 17, 2), 11);
  // The stop is at 2 + 8 = 10, so y lands there and the end is 11. Counting from column 0 would
  // put y at 8.
  EXPECT_EQ(buf.row_text(1), "   x      y         ");
  // A tab that starts on a tab stop still advances a whole stop.
  EXPECT_EQ(buf.set_string(0, 0, "\tx", Style{}, 20, 0), 9);
  EXPECT_EQ(buf.row_text(0).find('x'), 8u);
  // Eight letters end on the stop at 8, so the tab runs on to 16 and y ends the text at 17.
  EXPECT_EQ(buf.set_string(0, 1, "abcdefgh\ty", Style{}, 20, 0), 17);
  EXPECT_EQ(buf.row_text(1).find('y'), 16u);
}

// The text is one letter with twenty combining marks of two bytes each. Without a cap, a single
// cell could grow as long as its input.
TEST(SetString, CapsMarksPerCell) {
  std::string text = "a";
  for (int i = 0; i < 20; ++i) text += "\xCC\x81";
  Buffer buf(Rect{0, 0, 3, 1});
  buf.set_string(0, 0, text + "b", Style{}, 3, 0);
  // Eight marks are kept, giving 1 + 8 * 2 = 17 bytes. The other twelve vanish without using a
  // column, so b still lands in column 1.
  EXPECT_EQ(buf.at(0, 0).symbol.size(), 1 + 8 * 2u);
  EXPECT_EQ(buf.at(1, 0).symbol, "b");
}

// A wide character is a pair of cells, its symbol on the left and an empty symbol on the right.
// Writing over one half must blank the other, or a half character would be left in the row.
TEST(SetString, OverwritingHalfAWideCharacterBlanksTheOtherHalf) {
  Buffer buf(Rect{0, 0, 4, 1});
  buf.set_string(0, 0, "中文", Style{}, 4, 0);
  buf.set_string(1, 0, "x", Style{}, 1, 1);  // right half of 中
  buf.set_string(2, 0, "y", Style{}, 1, 2);  // left half of 文
  EXPECT_EQ(cells(buf, 0), (std::vector<std::string>{" ", "x", "y", " "}));
  // The new pair covers columns 1 and 2, which held narrow characters, so the neighbours at 0 and
  // 3 stay as they are.
  buf.set_string(1, 0, "中", Style{}, 2, 1);
  EXPECT_EQ(cells(buf, 0), (std::vector<std::string>{" ", "中", "", " "}));
}

TEST(SetString, OutsideTheBufferDrawsNothing) {
  // The area covers columns 2 to 4 of row 1. The three calls below miss it above, to the right and
  // to the left, and each returns its own start column unchanged.
  Buffer buf(Rect{2, 1, 3, 1});
  EXPECT_EQ(buf.set_string(2, 0, "a", Style{}, 3, 2), 2);
  EXPECT_EQ(buf.set_string(5, 1, "a", Style{}, 3, 5), 5);
  EXPECT_EQ(buf.set_string(1, 1, "a", Style{}, 3, 1), 1);
  EXPECT_EQ(buf.row_text(1), "   ");
}

TEST(SetLine, SpansFollowEachOtherAndMarksJoinAcrossSpans) {
  Buffer buf(Rect{0, 0, 10, 1});
  const Line line({Span{"a\t", Style{}}, Span{"e", Style{}.with_fg(kRed)},
                   Span{"\u0301zz", Style{}.with_bold()}});
  // The limit is column 1 + 9 = 10. The e takes column 9, the mark from the next span joins it
  // there, and nothing is left for "zz".
  EXPECT_EQ(buf.set_line(1, 0, line, 9), 10);
  EXPECT_EQ(buf.row_text(0), " a       e\xCC\x81");  // tab from column 1 to 9; "zz" clipped
  // The cell keeps the colour of the span that brought the e, though the mark came from a span
  // without one.
  EXPECT_EQ(buf.at(9, 0).style.fg, kRed);
}

TEST(SetString, OnlyTheVisiblePartOfAHugeLineIsLaidOut) {
  const std::string huge(5 * 1024 * 1024, 'x');
  const std::string small(80, 'x');
  Buffer buf(Rect{0, 0, 80, 1});
  // Both timings draw the same 80 columns, so only the length of the text behind them differs.
  auto time = [&](const std::string& text) {
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 200; ++i) buf.set_string(0, 0, text, Style{}, 80, 0);
    return std::chrono::steady_clock::now() - start;
  };
  // The short text sets the baseline, so the bound scales with the speed of the machine; the added
  // 50 ms absorbs noise when the baseline is tiny.
  const auto short_line = time(small);
  const auto long_line = time(huge);
  // Scanning the 5 MB 200 times would take around a second; the visible 80
  // columns take well under a millisecond. The bound is loose on purpose.
  EXPECT_LT(long_line, short_line * 20 + std::chrono::milliseconds(50));
}

TEST(FittingTail, KeepsWholeCharactersThatFit) {
  const struct {
    const char* text;
    std::size_t columns;
    // A byte offset, not a column. In the row with two wide characters and 3 columns, the second
    // starts at byte 1 + 3 = 4; taking the first as well would need 4 columns. An offset equal to
    // the length means an empty tail.
    std::size_t start;
  } cases[] = {
      {"abcdef", 10, 0},        // all of it fits
      {"abcdef", 6, 0},         // exactly
      {"abcdef", 4, 2},         // "cdef"
      {"abcdef", 0, 6},         // nothing
      {"a\u4e2d\u4e2d", 3, 4},  // a wide character that would stick out stays out
      {"a\u4e2d\u4e2d", 4, 1},  // both wide ones
      {"xe\u0301", 2, 0},       // a mark takes no column
      {"\x01\x02z", 2, 1},      // controls are one picture each
      {"ab\xff\xfe", 2, 2},     // invalid bytes are one U+FFFD each
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    EXPECT_EQ(fitting_tail(c.text, c.columns), c.start);
  }
}

TEST(Buffer, SetReversedIsClippedToTheBuffer) {
  Buffer buf(Rect{0, 0, 3, 2});
  // The rectangle reaches far past the 3x2 buffer, so only cells (1, 1) and (2, 1) may change.
  buf.set_reversed(Rect{1, 1, 10, 10});
  for (std::uint16_t y = 0; y < 2; ++y)
    for (std::uint16_t x = 0; x < 3; ++x) EXPECT_EQ(buf.at(x, y).style.reversed, x >= 1 && y == 1);
}

// ---------------------------------------------------------------------------
// render

const std::string kBegin = "\x1b[?2026h";
// The ?2026 pair marks a synchronized update, so a terminal that supports it shows the frame in
// one step.
const std::string kEnd = "\x1b[?2026l";
// The attribute reset comes before the erase because many terminals erase with the current
// background colour.
const std::string kClear = "\x1b[0m\x1b[H\x1b[2J";

TEST(Render, FirstFrameClearsAndWritesTheCellsThatAreNotBlank) {
  Buffer buf(Rect{0, 0, 4, 2});
  buf.set_string(0, 0, "ab", Style{}, 4, 0);
  buf.set_string(1, 1, "c", Style{}.with_bold(), 4, 1);
  // Cursor moves are 1-based with the row first, so cell (1, 1) becomes "2;2". The blank cells
  // between are skipped because the clear has already made them blank.
  EXPECT_EQ(render(nullptr, buf), kBegin + kClear + "\x1b[1;1Hab\x1b[2;2H\x1b[1mc\x1b[0m" + kEnd);
}

// One screen written at each colour depth: the focused border's blue, the
// palette's dark grey, the selection's reverse video and the unstaged
// orange as a background.
TEST(Render, ColoursAtEachDepth) {
  Buffer b(Rect{0, 0, 6, 1});
  b.set_string(0, 0, "a", Style{}.with_fg(Color::rgb(92, 157, 255)).with_bold(), 1, 0);
  b.set_string(1, 0, "b", Style{}.with_fg(kDarkGrey), 1, 0);
  b.set_string(2, 0, "c", Style{}, 1, 0);
  // Only the reverse flag of the c changes; the symbol drawn before stays.
  b.set_reversed(Rect{2, 0, 1, 1});
  Style orange;
  orange.bg = Color::rgb(255, 166, 87);
  b.set_string(3, 0, "d", orange, 1, 0);

  const std::string start = "\x1b[?2026h\x1b[0m\x1b[H\x1b[2J\x1b[1;1H";
  const std::string end = "\x1b[?2026l";
  const struct {
    ColorDepth depth;
    // Dropping an attribute needs a 0 first, then whatever still applies, as in "0;38;5;8". Cube
    // colours are numbered 16 + 36r + 6g + b: levels 1, 3, 5 give 75 and levels 5, 3, 1 give 215.
    // Without colours d has the default style, so no reset follows it.
    std::string bytes;
  } cases[] = {
      {ColorDepth::True,
       "\x1b[1;38;2;92;157;255ma\x1b[0;38;5;8mb\x1b[0;7mc\x1b[0;48;2;255;166;87md\x1b[0m"},
      // The cube's (95, 175, 255) and (255, 175, 95).
      {ColorDepth::Palette256, "\x1b[1;38;5;75ma\x1b[0;38;5;8mb\x1b[0;7mc\x1b[0;48;5;215md\x1b[0m"},
      // Bright blue, bright black, yellow.
      {ColorDepth::Basic16, "\x1b[1;94ma\x1b[0;90mb\x1b[0;7mc\x1b[0;43md\x1b[0m"},
      {ColorDepth::None, "\x1b[1ma\x1b[0mb\x1b[7mc\x1b[0md"},
  };
  // The same buffer serves every depth: cells keep their full colours and render reduces them.
  for (const auto& c : cases) {
    SCOPED_TRACE(static_cast<int>(c.depth));
    EXPECT_EQ(render(nullptr, b, c.depth), start + c.bytes + end);
  }
}

TEST(Render, WritesOnlyChangedCells) {
  Buffer prev(Rect{0, 0, 6, 3});
  prev.set_string(0, 0, "hello", Style{}, 6, 0);
  prev.set_string(0, 2, "world", Style{}, 6, 0);
  Buffer next = prev;
  // Equal frames give no bytes at all, not even the begin and end pair.
  EXPECT_EQ(render(&prev, next), "");

  next.set_string(1, 0, "EL", Style{}, 2, 1);  // adjacent cells: one move
  next.set_string(4, 2, "D", Style{}, 1, 4);
  next.set_string(0, 1, "x", Style{}, 1, 0);
  // The output goes by rows from the top, not in the order of drawing, so x comes before D.
  EXPECT_EQ(render(&prev, next), kBegin + "\x1b[1;2HEL\x1b[2;1Hx\x1b[3;5HD" + kEnd);
}

// Adding an attribute or changing a colour sends just the new code, while taking one away sends a
// reset and then what remains. A reset closes the frame only if the last written cell had a style.
// Blank cells are skipped only in the default style, as the last row shows.
TEST(Render, StyleCodesOnlyWhereTheStyleChanges) {
  // clang-format off
  const struct {
    const char* name;
    std::vector<Span> spans;
    std::string bytes;  // after the clear, for a 6x1 screen
  } table[] = {
      {"one colour run", {{"abc", Style{}.with_fg(kRed)}}, "\x1b[1;1H\x1b[38;2;255;0;0mabc\x1b[0m"},
      {"colour change without reset",
       {{"a", Style{}.with_fg(kRed)}, {"b", Style{}.with_fg(Color::rgb(1, 2, 3))}},
       "\x1b[1;1H\x1b[38;2;255;0;0ma\x1b[38;2;1;2;3mb\x1b[0m"},
      {"palette grey and dark grey",
       {{"a", Style{}.with_fg(kGrey)}, {"b", Style{}.with_fg(kDarkGrey)}},
       "\x1b[1;1H\x1b[38;5;7ma\x1b[38;5;8mb\x1b[0m"},
      {"background", {{"a", Style{Color{}, Color::rgb(0, 0, 9)}}}, "\x1b[1;1H\x1b[48;2;0;0;9ma\x1b[0m"},
      {"bold added, then dropped by a reset",
       {{"a", Style{}.with_fg(kRed)}, {"b", Style{}.with_fg(kRed).with_bold()}, {"c", Style{}.with_fg(kRed)}},
       "\x1b[1;1H\x1b[38;2;255;0;0ma\x1b[1mb\x1b[0;38;2;255;0;0mc\x1b[0m"},
      {"back to the default colour", {{"a", Style{}.with_fg(kRed)}, {"b", Style{}}},
       "\x1b[1;1H\x1b[38;2;255;0;0ma\x1b[0mb"},
      {"reversed", {{"a", Style{Color{}, Color{}, false, true}}}, "\x1b[1;1H\x1b[7ma\x1b[0m"},
      {"blank cells in a colour are written", {{"  ", Style{}.with_fg(kRed)}},
       "\x1b[1;1H\x1b[38;2;255;0;0m  \x1b[0m"},
  };
  // clang-format on
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    Buffer buf(Rect{0, 0, 6, 1});
    buf.set_line(0, 0, Line(c.spans), 6);
    EXPECT_EQ(render(nullptr, buf), kBegin + kClear + c.bytes + kEnd);
  }
}

// After a write in the last column, terminals differ in where the cursor stands until the next
// character. So b gets its own move, although it would follow a in reading order.
TEST(Render, CursorPositionIsNotTrustedAfterTheLastColumn) {
  Buffer prev(Rect{0, 0, 3, 2});
  Buffer next = prev;
  next.set_string(2, 0, "a", Style{}, 1, 2);
  next.set_string(0, 1, "b", Style{}, 1, 0);
  EXPECT_EQ(render(&prev, next), kBegin + "\x1b[1;3Ha\x1b[2;1Hb" + kEnd);
}

TEST(Render, WideCharactersRedrawWhenEitherHalfChanges) {
  Buffer wide(Rect{0, 0, 4, 1});
  wide.set_string(0, 0, "中", Style{}, 4, 0);

  Buffer narrow(Rect{0, 0, 4, 1});
  narrow.set_string(0, 0, "ab", Style{}, 4, 0);
  EXPECT_EQ(render(&wide, narrow), kBegin + "\x1b[1;1Hab" + kEnd);
  // The pair is written once, at its left cell; the covered cell adds no bytes of its own.
  EXPECT_EQ(render(&narrow, wide), kBegin + "\x1b[1;1H中" + kEnd);

  // Only the covered half differs (its style): the pair is written again.
  Buffer restyled = wide;
  restyled.at(1, 0).style = Style{}.with_bold();
  // No bold code appears, since the pair takes its style from the left cell.
  EXPECT_EQ(render(&wide, restyled), kBegin + "\x1b[1;1H中" + kEnd);

  // The cursor lands after both cells.
  Buffer moved = wide;
  moved.set_string(2, 0, "x", Style{}, 1, 2);
  EXPECT_EQ(render(&wide, moved), kBegin + "\x1b[1;3Hx" + kEnd);
  Buffer both = narrow;
  both.set_string(0, 0, "中x", Style{}, 3, 0);
  // The wide character moves the cursor by two columns, so x follows without a second move.
  EXPECT_EQ(render(&narrow, both), kBegin + "\x1b[1;1H中x" + kEnd);
}

// Both frames start with the same "ab", yet it is written again: with another size, the old frame
// is no guide to what the screen shows.
TEST(Render, ANewSizeRepaintsEverything) {
  Buffer small(Rect{0, 0, 2, 1});
  small.set_string(0, 0, "ab", Style{}, 2, 0);
  Buffer big(Rect{0, 0, 3, 1});
  big.set_string(0, 0, "ab", Style{}, 3, 0);
  EXPECT_EQ(render(&small, big), kBegin + kClear + "\x1b[1;1Hab" + kEnd);
}

// Writing through at() skips the replacement that set_string does, so render has to check symbols
// itself. Each bad symbol becomes one U+FFFD however many bytes it held, which keeps the following
// cells in their columns.
TEST(Render, CellsSetDirectlyCannotCarryControls) {
  Buffer prev(Rect{0, 0, 4, 1});
  Buffer next = prev;
  next.at(0, 0).symbol = "\x1b[2J";
  next.at(1, 0).symbol = "\xC2\x9B";
  next.at(2, 0).symbol = "\xFF";
  next.at(3, 0).symbol = "\xE2\x96\x8C";  // ▌ is fine
  EXPECT_EQ(render(&prev, next),
            kBegin + "\x1b[1;1H\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xE2\x96\x8C" + kEnd);
}

}  // namespace
}  // namespace term
