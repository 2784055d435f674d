// Paging in the real program: Ctrl+F and Ctrl+B move the focused pane by its
// height, Ctrl+D and Ctrl+U by half of it, in the History, the Files and the
// Diff pane.

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "fixture.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

std::string numbered(int n) {
  char text[8];
  std::snprintf(text, sizeof text, "%02d", n);
  return text;
}

// What the reversed row of a pane shows: its text, and where it stands.
struct Selected {
  int row = 0;  // 0 when no row is reversed
  std::string text;
};
Selected selected(const VScreen& v, int column, int first, int last) {
  for (int y = first; y <= last; ++y)
    if (v.cell(column, y).reverse) return {y, v.row(y)};
  return {};
}

// At 100x30 the History shows 13 rows, Files and Diff 12 each.
TEST(Paging, ControlKeysMoveEveryPaneByAPageOrHalfOne) {
  Repo repo;
  for (int i = 0; i < 60; ++i) {
    repo.write("log.txt", std::to_string(i) + "\n");
    repo.commit("c" + numbered(i) + " done");
  }
  // The newest commit: one file of 100 lines, then 40 small ones.
  std::string big;
  for (int i = 1; i <= 100; ++i) big += "line " + numbered(i) + "\n";
  repo.write("a_big.txt", big);
  for (int i = 0; i < 40; ++i) repo.write("f" + numbered(i) + ".txt", "x\n");
  repo.commit("c60 done");

  Pty pty({SELTRA_BIN}, 100, 30, repo.dir());
  ASSERT_TRUE(pty.wait_for_text("61 commits" + kKeyLine)) << pty.screen().dump();
  struct Step {
    const char* keys;
    int column, first, last;  // the pane's reversed row is looked for there
    int row;                  // where it is then
    std::string text;         // and what it shows
  };
  const Step steps[] = {
      // History: the selection and the list move together.
      {"\x06", 3, 1, 13, 1, " c47 done  "},
      {"\x04", 3, 1, 13, 1, " c41 done  "},
      {"\x15", 3, 1, 13, 1, " c47 done  "},
      {"\x02", 3, 1, 13, 1, " c60 done  "},
      // Files: a_big.txt, then f00 to f39.
      {"\t\x06", 3, 16, 27, 16, "f11.txt"},
      {"\x04", 3, 16, 27, 16, "f17.txt"},
      {"\x02", 3, 16, 27, 16, "f05.txt"},
      // Diff, from its first line: the view moves and the cursor keeps its
      // row; at the top, Ctrl+U moves the cursor instead.
      {"\tg\x06", 40, 16, 27, 16, "+line 11"},
      {"\x04", 40, 16, 27, 16, "+line 17"},
      {"\x02", 40, 16, 27, 16, "+line 05"},
      {"\x15", 40, 16, 27, 16, "a_big.txt"},
      {"jj", 40, 16, 27, 18, "+line 01"},
      {"\x15", 40, 16, 27, 16, "a_big.txt"},
  };
  for (const Step& step : steps) {
    SCOPED_TRACE(step.text);
    pty.send(step.keys);
    ASSERT_TRUE(pty.wait_for([&](const VScreen& v) {
      const Selected s = selected(v, step.column, step.first, step.last);
      return s.row == step.row && s.text.find(step.text) != std::string::npos;
    })) << pty.screen().dump();
  }
  pty.send("q");
  EXPECT_TRUE(pty.wait_exit());
}

}  // namespace
