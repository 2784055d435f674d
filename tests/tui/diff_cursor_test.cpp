// The Diff pane's cursor: one line of the pane, reversed while it has the
// focus, moved by Up and Down inside the pane, with the view by the keys
// that scroll it; and what line of which hunk it stands on.

#include <gtest/gtest.h>

#include "fixture.hpp"
#include "settle.hpp"
#include "tui.hpp"

namespace {

using tuitest::press;

using seltra::Session;
using term::Buffer;
using term::KeyCode;
using term::Rect;
using testsupport::Repo;
using tui::DiffSpot;
using tui::Pane;
using tui::Tui;

term::Key ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

std::string numbered(int n, const char* tag) {
  std::string s;
  for (int i = 1; i <= n; ++i) s += tag + std::to_string(i) + "\n";
  return s;
}

// One commit adding a.txt (3 lines) and b.txt (40 lines); the Diff pane
// shows both blocks.
struct Fixture {
  Repo repo;
  Fixture() {
    repo.write("a.txt", numbered(3, "a"));
    repo.write("b.txt", numbered(40, "b"));
    repo.commit("first");
  }
};

Tui started(const Repo& repo) {
  auto s = Session::new_(repo.dir());
  if (!s) ADD_FAILURE() << s.error().text;
  Tui t(std::move(s).value());
  t.session.step(seltra::Direction::Down);
  t.sync();
  tuitest::settle(t);
  return t;
}

// A 100 x 30 frame: the Diff pane's inside is rows 16 to 27 (12 rows).
constexpr std::uint16_t kTop = 16, kRows = 12;

Buffer frame(Tui& t) {
  Buffer b(Rect{0, 0, 100, 30});
  t.draw(b);
  return b;
}

// The rows of the Diff pane that are reversed across the pane.
std::vector<std::uint16_t> reversed_rows(const Buffer& b) {
  std::vector<std::uint16_t> rows;
  for (std::uint16_t y = kTop; y < kTop + kRows; ++y)
    if (b.at(40, y).style.reversed && b.at(98, y).style.reversed) rows.push_back(y);
  return rows;
}

TEST(DiffCursor, MovesInsideThePaneAndScrollsOnlyAtItsEdges) {
  Fixture f;
  Tui t = started(f.repo);
  t.focus = Pane::Diff;
  frame(t);
  for (int i = 0; i < kRows - 1; ++i) press(t, ch(U'j'));
  EXPECT_EQ(t.diff.scroll, 0);
  EXPECT_EQ(reversed_rows(frame(t)), (std::vector<std::uint16_t>{kTop + kRows - 1}));
  // On the bottom row Down scrolls by one line, the cursor staying there.
  press(t, key(KeyCode::Down));
  EXPECT_EQ(t.diff.scroll, 1);
  EXPECT_EQ(t.diff.cursor(), std::size_t{kRows});
  EXPECT_EQ(reversed_rows(frame(t)), (std::vector<std::uint16_t>{kTop + kRows - 1}));
  // Up goes back to the top row first, then scrolls.
  for (int i = 0; i < kRows - 1; ++i) press(t, ch(U'k'));
  EXPECT_EQ(t.diff.scroll, 1);
  press(t, key(KeyCode::Up));
  EXPECT_EQ(t.diff.scroll, 0);
  EXPECT_EQ(reversed_rows(frame(t)), (std::vector<std::uint16_t>{kTop}));
  // Down stops on the text's last line.
  for (int i = 0; i < 100; ++i) press(t, ch(U'j'));
  const std::size_t last = tui::diff_height(t.session) - 1;
  EXPECT_EQ(t.diff.cursor(), last);
  EXPECT_EQ(t.diff.scroll, last - (kRows - 1));
  // No cursor while another pane has the focus; reversed without colours.
  t.focus = Pane::Files;
  EXPECT_TRUE(reversed_rows(frame(t)).empty());
  t.focus = Pane::Diff;
  t.colours = false;
  EXPECT_EQ(reversed_rows(frame(t)), (std::vector<std::uint16_t>{kTop + kRows - 1}));
}

TEST(DiffCursor, KeysThatScrollTakeTheCursorAlong) {
  Fixture f;
  Tui t = started(f.repo);
  t.focus = Pane::Diff;
  frame(t);
  for (int i = 0; i < 3; ++i) press(t, ch(U'j'));
  press(t, key(KeyCode::PageDown));
  EXPECT_EQ(t.diff.scroll, 16);
  EXPECT_EQ(t.diff.cursor(), 19u);  // the same row of the pane
  press(t, key(KeyCode::PageUp));
  EXPECT_EQ(t.diff.cursor(), 3u);
  press(t, key(KeyCode::End));
  EXPECT_EQ(t.diff.cursor(), tui::diff_height(t.session) - 1);
  press(t, key(KeyCode::Home));
  EXPECT_EQ(t.diff.cursor(), 0u);
  // A match puts the cursor on the matching line.
  press(t, ch(U'/'));
  for (char32_t c : std::u32string(U"b17")) press(t, ch(c));
  press(t, key(KeyCode::Enter));
  const auto spot = t.diff.cursor_spot(t.session);
  ASSERT_TRUE(spot);
  EXPECT_EQ(*spot, (DiffSpot{1, 0, 16}));
  EXPECT_EQ(t.session.diffs[1].hunks[0].lines[16].text, "b17");
  // Another file selected: the cursor goes to its header, the mark goes.
  t.diff.mark = 3;
  t.focus = Pane::Files;
  press(t, ch(U'k'));
  EXPECT_EQ(t.diff.cursor(), 0u);
  EXPECT_FALSE(t.diff.mark);
}

TEST(DiffCursor, SaysWhichLineOfWhichHunkItIsOn) {
  Fixture f;
  Tui t = started(f.repo);
  // a.txt: header 0, hunk header 1, lines 2-4, empty 5 and 6; b.txt from 7.
  const std::pair<std::size_t, std::optional<DiffSpot>> lines[] = {
      {0, DiffSpot{0, std::nullopt, std::nullopt}},
      {1, DiffSpot{0, 0, std::nullopt}},
      {2, DiffSpot{0, 0, 0}},
      {4, DiffSpot{0, 0, 2}},
      {5, DiffSpot{0, 0, std::nullopt}},
      {6, DiffSpot{0, 0, std::nullopt}},
      {7, DiffSpot{1, std::nullopt, std::nullopt}},
      {9, DiffSpot{1, 0, 0}},
      {48, DiffSpot{1, 0, 39}},
      {51, std::nullopt},
  };
  for (const auto& [line, spot] : lines) {
    SCOPED_TRACE(line);
    EXPECT_EQ(tui::diff_spot(t.session, line), spot);
    if (spot && spot->line) {
      EXPECT_EQ(tui::diff_line_of(t.session, *spot), line);
    }
  }
  EXPECT_EQ(tui::diff_height(t.session), 51u);
}

TEST(DiffCursor, TheMarkedLinesAreDrawnSoTheyShow) {
  Fixture f;
  Tui t = started(f.repo);
  t.focus = Pane::Diff;
  frame(t);
  press(t, ch(U'j'));
  press(t, ch(U'j'));
  t.diff.mark = t.diff.cursor();
  press(t, ch(U'j'));
  press(t, ch(U'j'));
  for (const bool colours : {true, false}) {
    SCOPED_TRACE(colours ? "colours" : "NO_COLOR");
    t.colours = colours;
    const Buffer b = frame(t);
    std::uint16_t left = 1;
    while (b.at(left, 15).symbol != "\u250c") ++left;
    const auto x = static_cast<std::uint16_t>(left + 2);
    for (std::uint16_t y = kTop + 1; y < kTop + 6; ++y) {  // below the bold file header
      SCOPED_TRACE(y);
      const bool marked = y >= kTop + 2 && y <= kTop + 4;
      EXPECT_EQ(b.at(x, y).style.bold, marked);
      EXPECT_EQ(b.at(x, y).style.bg == term::kDarkGrey, marked && colours);
    }
  }
}

}  // namespace
