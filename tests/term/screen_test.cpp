// Frames drawn into a buffer, rendered, and read back through libvterm.

#include <gtest/gtest.h>

#include <cstdlib>
#include <random>
#include <string>
#include <vector>

#include "term/buffer.hpp"
#include "term/layout.hpp"
#include "term/widgets.hpp"
#include "vscreen.hpp"

namespace term {
namespace {

using testsupport::rows_are;
using testsupport::VColor;
using testsupport::VScreen;

// Turns a buffer colour into the value VScreen reports for a cell, so the two can be compared
// directly. An indexed colour keeps its palette number in r; g and b are not read for it.
VColor expected(const Color& c) {
  switch (c.kind) {
    case Color::Kind::Reset:
      return VColor::none();
    case Color::Kind::Indexed:
      return VColor::indexed(c.r);
    case Color::Kind::Rgb:
      return VColor::rgb(c.r, c.g, c.b);
  }
  // Reached only if kind holds none of the enumerators; the switch has no default.
  return VColor::none();
}

// Checks every byte a frame writes: escape sequences must be the renderer's
// own (CSI with digits, ';' and '?', ending in h, l, H, J or m), and nothing
// else may be a C0 or C1 control, DEL or invalid UTF-8.
::testing::AssertionResult only_own_sequences(std::string_view bytes) {
  // The loop header doesn't advance i: each branch either moves it past what it has checked or
  // returns a failure.
  for (std::size_t i = 0; i < bytes.size();) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    if (b == 0x1b) {
      std::size_t j = i + 1;
      if (j >= bytes.size() || bytes[j] != '[')
        return ::testing::AssertionFailure() << "ESC not starting a CSI at " << i;
      ++j;
      while (j < bytes.size() && (std::isdigit(static_cast<unsigned char>(bytes[j])) ||
                                  bytes[j] == ';' || bytes[j] == '?'))
        ++j;
      // j now stands on the first byte that is no parameter, which must be the final letter.
      // Running off the end means the sequence was cut short, and that fails too.
      if (j >= bytes.size() || std::string_view("hlHJm").find(bytes[j]) == std::string_view::npos)
        return ::testing::AssertionFailure()
               << "foreign sequence at " << i << ": "
               << ::testing::PrintToString(std::string(bytes.substr(i, 12)));
      i = j + 1;
      continue;
    }
    if (b < 0x20 || b == 0x7F)
      return ::testing::AssertionFailure() << "control byte " << int{b} << " at " << i;
    if (b < 0x80) {
      ++i;
      continue;
    }
    // A well-formed multi-byte character that is not a C1 control.
    std::size_t len = b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
    // A length of 0 covers stray continuation bytes (0x80 to 0xBF) and the leads 0xC0 and 0xC1,
    // which could only start overlong forms. The size test must come before the loop below reads
    // ahead.
    if (len == 0 || i + len > bytes.size())
      return ::testing::AssertionFailure() << "bad UTF-8 at " << i;
    for (std::size_t k = 1; k < len; ++k)
      if ((static_cast<unsigned char>(bytes[i + k]) & 0xC0) != 0x80)
        return ::testing::AssertionFailure() << "bad UTF-8 at " << i;
    // U+0080 to U+009F are encoded as C2 80 to C2 9F, so U+009B arrives as C2 9B and fails, while
    // C2 A0 passes.
    if (b == 0xC2 && static_cast<unsigned char>(bytes[i + 1]) < 0xA0)
      return ::testing::AssertionFailure() << "C1 control at " << i;
    i += len;
  }
  return ::testing::AssertionSuccess();
}

TEST(Screen, HostileTextIsDrawnAsVisibleCharacters) {
  // clang-format off
  const struct {
    const char* name;
    // A std::string and not a char pointer, because one case holds a NUL byte and needs its length
    // given.
    std::string text;
    // C0 controls and DEL are expected as their visible control pictures, C1 controls and invalid
    // bytes as U+FFFD, one for each bad byte: FF FE gives two. Some literals are split because a
    // hex escape would otherwise swallow the digits or letters after it.
    std::string shown;
  } table[] = {
      {"CSI colour", "\x1b[31mred\x1b[0m", "␛[31mred␛[0m"},
      {"CSI cursor moves and clear", "\x1b[2J\x1b[1;1Hx\x1b[5A", "␛[2J␛[1;1Hx␛[5A"},
      {"OSC 52 clipboard write", "\x1b]52;c;ZXZpbA==\x07", "␛]52;c;ZXZpbA==␇"},
      {"OSC 8 link", "\x1b]8;;http://e.vil/\x1b\\link\x1b]8;;\x1b\\", "␛]8;;http://e.vil/␛\\link␛]8;;␛\\"},
      {"BEL", "ding\x07", "ding␇"},
      {"lone ESC at the end", "abc\x1b", "abc␛"},
      {"CR", "abc\rX", "abc␍X"},
      {"backspace", "ab\x08X", "ab␈X"},
      {"U+009B as UTF-8", "\xC2\x9B" "31m", "\xEF\xBF\xBD" "31m"},
      {"raw 0x9B byte", "\x9B" "31m", "\xEF\xBF\xBD" "31m"},
      {"invalid UTF-8", "a\xFF\xFE" "b", "a\xEF\xBF\xBD\xEF\xBF\xBD" "b"},
      {"DEL and NUL", std::string("\x7F\0", 2), "␡␀"},
      {"DCS", "\x1bP+q544e\x1b\\", "␛P+q544e␛\\"},
      {"8-bit ST and OSC", "\xC2\x9D" "0;t\xC2\x9C", "\xEF\xBF\xBD" "0;t\xEF\xBF\xBD"},
  };
  // clang-format on
  for (const auto& c : table) {
    SCOPED_TRACE(c.name);
    // The text goes on row 1 between two known rows, so a cursor move or a clear that took effect
    // would also damage a neighbour.
    Buffer prev(Rect{0, 0, 60, 3});
    prev.set_string(0, 0, "before", Style{}, 60, 0);
    prev.set_string(0, 2, "after", Style{}, 60, 0);
    Buffer next = prev;
    next.set_string(0, 1, c.text, Style{}, 60, 0);

    // The first frame and a frame drawn over the previous one.
    for (const std::string& bytes : {render(nullptr, next), render(&prev, next)}) {
      // Both ways of rendering are checked, since a full frame and a diff may write different
      // bytes for the same cells.
      EXPECT_TRUE(only_own_sequences(bytes));
    }
    VScreen screen(60, 3);
    screen.feed(render(nullptr, prev));
    screen.feed(render(&prev, next));
    EXPECT_TRUE(rows_are(screen, 0, {"before", c.shown, "after"}));
    for (int x = 0; x < 60; ++x) {
      // The whole row is checked, past the end of the text as well: a colour sequence that took
      // effect could also stain the blanks after it.
      const auto cell = screen.cell(x, 1);
      ASSERT_EQ(cell.fg, VColor::none()) << x;
      ASSERT_EQ(cell.bg, VColor::none()) << x;
      ASSERT_FALSE(cell.bold || cell.reverse) << x;
    }
    EXPECT_TRUE(screen.cursor_visible());
    // The emulator keeps its answers to queries, so an empty string shows that nothing in the
    // frame made the terminal reply.
    EXPECT_EQ(screen.take_replies(), "");
  }
}

TEST(Screen, ColoursAndAttributes) {
  // The seven styled letters take columns 0 to 6, the wide character 7 and 8, and the columns from
  // 9 on stay blank.
  Buffer buf(Rect{0, 0, 12, 2});
  const Style styles[] = {
      Style{}.with_fg(Color::rgb(92, 157, 255)),
      Style{}.with_fg(kGrey),
      Style{}.with_fg(kDarkGrey),
      Style{}.with_fg(Color::rgb(255, 209, 84)).with_bold(),
      Style{Color{}, Color::rgb(1, 2, 3)},
      Style{Color::rgb(109, 212, 126), Color{}, false, true},
      Style{},
  };
  std::vector<Span> spans;
  for (const Style& s : styles) spans.push_back(Span{"x", s});
  // Bold comes last so that the blank cell after it can show whether the attribute was switched
  // off again.
  spans.push_back(Span{"中", Style{}.with_bold()});
  buf.set_line(0, 0, Line(spans), 12);

  VScreen screen(12, 2);
  screen.feed(render(nullptr, buf));
  for (std::size_t i = 0; i < std::size(styles); ++i) {
    SCOPED_TRACE(i);
    const auto cell = screen.cell(static_cast<int>(i), 0);
    EXPECT_EQ(cell.text, "x");
    EXPECT_EQ(cell.fg, expected(styles[i].fg));
    EXPECT_EQ(cell.bg, expected(styles[i].bg));
    EXPECT_EQ(cell.bold, styles[i].bold);
    EXPECT_EQ(cell.reverse, styles[i].reversed);
  }
  const auto wide = screen.cell(7, 0);
  EXPECT_EQ(wide.text, "中");
  EXPECT_EQ(wide.width, 2);
  EXPECT_TRUE(wide.bold);
  // The right half of a wide character is a cell of its own with empty text.
  EXPECT_EQ(screen.cell(8, 0).text, "");
  EXPECT_FALSE(screen.cell(9, 0).bold);
}

// Takes a string and not a char because the line-drawing character it is used for is three bytes
// long in UTF-8.
std::string repeat(std::string_view s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

TEST(Screen, PanesAtTheirPlaces) {
  constexpr Constraint rows[] = {Constraint::percentage(50), Constraint::min(3),
                                 Constraint::length(1)};
  constexpr Constraint cols[] = {Constraint::percentage(35), Constraint::min(10)};
  Buffer buf(Rect{0, 0, 100, 30});
  // The bands cover rows 0 to 14, 15 to 28 and 29. The split of the middle one below gives columns
  // 0 to 34 and 35 to 99. The coordinates checked further down follow from these.
  const auto band = split(buf.area(), Direction::Vertical, rows);
  const auto middle = split(band[1], Direction::Horizontal, cols);
  const Style focused = Style{}.with_fg(Color::rgb(92, 157, 255));
  const Style dim = Style{}.with_fg(kDarkGrey);
  Block{"History", focused, Style{}}.render(buf, band[0]);
  Block{"Files", dim, Style{}}.render(buf, middle[0]);
  Block{"Diff", dim, Style{}}.render(buf, middle[1]);
  buf.set_line(0, 29, Line({Span{"msg", Style{}}, Span{"   keys", dim}}), 100);

  VScreen screen(100, 30);
  screen.feed(render(nullptr, buf));
  // Two corners, 7 letters of title and 91 line pieces make the 100 columns.
  EXPECT_EQ(screen.row(0), "┌History" + repeat("─", 91) + "┐");
  EXPECT_EQ(screen.text(0, 14, 1), "└");
  EXPECT_EQ(screen.text(99, 14, 1), "┘");
  EXPECT_EQ(screen.text(0, 15, 6), "┌Files");
  EXPECT_EQ(screen.text(34, 15, 2), "┐┌");
  EXPECT_EQ(screen.text(35, 15, 5), "┌Diff");
  EXPECT_EQ(screen.text(34, 28, 2), "┘└");
  EXPECT_TRUE(rows_are(screen, 29, {"msg   keys"}));
  EXPECT_EQ(screen.cell(0, 0).fg, VColor::rgb(92, 157, 255));
  // Only the border takes the focus colour; the title has the plain style passed as Block's third
  // argument.
  EXPECT_EQ(screen.cell(1, 0).fg, VColor::none());
  EXPECT_EQ(screen.cell(0, 15).fg, VColor::indexed(8));
  // Column 3 is the first blank of the second span: spaces carry their span's style too.
  EXPECT_EQ(screen.cell(3, 29).fg, VColor::indexed(8));
}

// Random frames drawn one over the other must leave the terminal showing
// exactly the last buffer. SELTRA_TERM_FRAMES sets a longer run.
TEST(Screen, FrameDiffsReproduceEveryBuffer) {
  const char* env = std::getenv("SELTRA_TERM_FRAMES");
  const int frames = env ? std::atoi(env) : 300;
  // The seed is fixed and shown on failure, so a failing frame comes up again in the next run.
  const unsigned seed = 20240611;
  SCOPED_TRACE(testing::Message() << "seed " << seed);
  std::mt19937 rng(seed);
  // Gives 0 to n - 1; n must not be 0.
  auto pick = [&](std::size_t n) { return static_cast<std::size_t>(rng() % n); };

  // Mixes narrow and wide characters, a combining accent and control characters, so that later
  // writes can land on half of a wide character.
  const char* texts[] = {"a", "b", " ", "中", "文字", "e\xCC\x81", "xy", "\t", "\x1b", "─"};
  const Style styles[] = {Style{},
                          Style{}.with_bold(),
                          Style{}.with_fg(kDarkGrey),
                          Style{}.with_fg(Color::rgb(255, 166, 87)),
                          Style{Color{}, Color::rgb(9, 9, 9)},
                          Style{Color{}, Color{}, true, true}};

  std::uint16_t width = 9, height = 4;
  VScreen screen(width, height);
  Buffer prev(Rect{0, 0, width, height});
  screen.feed(render(nullptr, prev));
  for (int f = 0; f < frames; ++f) {
    SCOPED_TRACE(testing::Message() << "frame " << f);
    // About one frame in 40 changes size, to 3 to 12 columns by 1 to 5 rows. prev keeps its old
    // area, so render also has to handle a previous buffer of another size.
    if (pick(40) == 0) {  // now and then a new size
      width = static_cast<std::uint16_t>(3 + pick(10));
      height = static_cast<std::uint16_t>(1 + pick(5));
      screen.resize(width, height);
    }
    // With the size unchanged, two frames in three build on the last one, which gives small diffs.
    // The others start blank, so that old cells have to be erased.
    Buffer next = prev.area() == Rect{0, 0, width, height} && pick(3) != 0
                      ? prev
                      : Buffer(Rect{0, 0, width, height});
    for (std::size_t n = pick(6); n > 0; --n) {
      const auto x = static_cast<std::uint16_t>(pick(width));
      const auto y = static_cast<std::uint16_t>(pick(height));
      // The limit of 1 to width columns can be too narrow for the text, so cutting it off is
      // exercised as well.
      next.set_string(x, y, texts[pick(std::size(texts))], styles[pick(std::size(styles))],
                      static_cast<std::uint16_t>(1 + pick(width)), 0);
    }
    if (pick(8) == 0)
      next.set_reversed(Rect{0, static_cast<std::uint16_t>(pick(height)), width, 1});
    screen.feed(render(&prev, next));
    for (std::uint16_t y = 0; y < height; ++y) {
      for (std::uint16_t x = 0; x < width; ++x) {
        const Cell& want = next.at(x, y);
        const auto got = screen.cell(x, y);
        // Fatal, because each diff builds on what the screen already shows: after one wrong cell
        // the later frames would fail for the same reason.
        ASSERT_EQ(got.text, want.symbol) << x << "," << y << "\n" << screen.dump();
        if (want.symbol.empty()) continue;  // libvterm keeps no pen for a covered cell
        ASSERT_EQ(got.fg, expected(want.style.fg)) << x << "," << y;
        ASSERT_EQ(got.bg, expected(want.style.bg)) << x << "," << y;
        ASSERT_EQ(got.bold, want.style.bold) << x << "," << y;
        ASSERT_EQ(got.reverse, want.style.reversed) << x << "," << y;
      }
    }
    // prev must be exactly what the terminal now shows, or the next diff would start from a wrong
    // picture.
    prev = std::move(next);
  }
}

}  // namespace
}  // namespace term
