// The History's graph in the real program: a commit on a lane beyond the
// twelve columns drawn keeps its dot, and w draws every lane.

#include <gtest/gtest.h>

#include <string>

#include "fixture.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VColor;
using testsupport::VScreen;

const VColor kPalette[8] = {VColor::rgb(92, 157, 255),  VColor::rgb(109, 212, 126),
                            VColor::rgb(255, 166, 87),  VColor::rgb(212, 126, 255),
                            VColor::rgb(255, 209, 84),  VColor::rgb(79, 214, 210),
                            VColor::rgb(255, 126, 154), VColor::rgb(158, 167, 179)};
const VColor kDarkGrey = VColor::indexed(8);
constexpr int kLanes = 20;

// 20 unrelated lines of two commits each, every tip newer than every root:
// the tips open lanes 0 to 19 one after the other, and the roots close them
// in the same order. Row r (0 for the first) has its dot at lane r % 20.
struct TwentyLanes {
  Repo repo;
  TwentyLanes() {
    for (int i = 0; i < kLanes; ++i) {
      repo.git({"checkout", "-q", "--orphan", "line" + std::to_string(i)});
      repo.git_at_clock({"commit", "-q", "--allow-empty", "-m", "root " + std::to_string(i)});
    }
    for (int i = 0; i < kLanes; ++i) {
      repo.git({"checkout", "-q", "line" + std::to_string(i)});
      repo.git_at_clock({"commit", "-q", "--allow-empty", "-m", "tip " + std::to_string(i)});
    }
  }
};

// The graph row r is drawn with in the wide form: tips pass the lanes left
// of theirs, roots the lanes right of theirs.
std::string wide_cells(int r) {
  const int lane = r % kLanes;
  std::string cells;
  for (int i = 0; i < kLanes; ++i) {
    if (i == lane)
      cells += "\u25cf";
    else if (r < kLanes ? i < lane : i > lane)
      cells += "\u2502";
    else if (r < kLanes)
      break;  // a tip's row ends at its dot
    else
      cells += " ";
  }
  return cells;
}

TEST(Graph, EveryRowShowsItsDotAndWShowsEveryLane) {
  TwentyLanes f;
  constexpr int kRows = 2 * kLanes;
  Pty pty({SELTRA_BIN}, 100, 90, f.repo.dir());
  ASSERT_TRUE(pty.wait_for_text("40 commits")) << pty.screen().dump();
  const auto row_text = [](const VScreen& v, int r) { return v.text(1, 1 + r, 40); };

  // The usual form: twelve columns; a dot beyond them stands in the last one,
  // in its lane's colour, with a dark-grey marker after it.
  const VScreen& v = pty.screen();
  for (int r = 0; r < kRows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r) + ": " + row_text(v, r));
    const int lane = r % kLanes;
    const int column = 1 + std::min(lane, 11);
    EXPECT_EQ(v.cell(column, 1 + r).text, "\u25cf");
    EXPECT_EQ(v.cell(column, 1 + r).fg, kPalette[lane % 8]);
    if (lane >= 12) {
      EXPECT_EQ(v.cell(13, 1 + r).text, "\u203a");
      EXPECT_EQ(v.cell(13, 1 + r).fg, kDarkGrey);
      EXPECT_EQ(v.cell(14, 1 + r).text, " ");
    } else {
      EXPECT_EQ(row_text(v, r).find("\u203a"), std::string::npos);
    }
  }
  // The newest root's row passes all 19 other lanes; twelve are drawn.
  EXPECT_EQ(row_text(v, kLanes).rfind("\u25cf\u2502\u2502\u2502\u2502\u2502\u2502\u2502\u2502"
                                      "\u2502\u2502\u2502 root 19",
                                      0),
            0u);

  // w: every lane, in the same glyphs and colours; w again: back.
  pty.send("w");
  ASSERT_TRUE(pty.wait_for([&](const VScreen& s) {
    return s.text(1, kRows, 40).rfind(wide_cells(kRows - 1) + " root 0", 0) == 0;
  })) << v.dump();
  for (int r = 0; r < kRows; ++r) {
    SCOPED_TRACE("row " + std::to_string(r) + ": " + row_text(v, r));
    EXPECT_EQ(row_text(v, r).rfind(wide_cells(r) + " ", 0), 0u);
    const int lane = r % kLanes;
    EXPECT_EQ(v.cell(1 + lane, 1 + r).fg, kPalette[lane % 8]);
    EXPECT_EQ(v.cell(1 + kLanes - 1, 1 + kLanes).fg, kPalette[(kLanes - 1) % 8]);
  }
  pty.send("w");
  ASSERT_TRUE(pty.wait_for([&](const VScreen& s) { return s.cell(13, kRows).text == "\u203a"; }))
      << v.dump();
  pty.send("q");
  EXPECT_TRUE(pty.wait_exit());
}

}  // namespace
