// Parts of a file from the keyboard in a pseudo-terminal: the Diff pane's
// cursor drawn, u staging the hunk under it while keys that move are
// answered, d asking first, U bringing a discard back.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture.hpp"
#include "lines_of_text.hpp"
#include "pty.hpp"

namespace {

using testsupport::numbered;
using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;
using testsupport::with_line;

constexpr int kCols = 100, kRows = 30;

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

TEST(PartialKeys, UStagesTheHunkAtTheCursorDAsksAndUBringsItBack) {
  Repo repo;
  repo.write("f.txt", numbered(1, 40));
  repo.commit("base");
  const std::string changed = with_line(with_line(numbered(1, 40), 5, "five"), 30, "thirty");
  repo.write("f.txt", changed);
  Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
  ASSERT_TRUE(pty.wait_for_text("Uncommitted changes")) << pty.screen().dump();
  ASSERT_TRUE(pty.settle());
  auto status = [&] { return pty.screen().row(kRows - 1); };
  auto says = [&](const std::string& text) {
    return pty.wait_for([&](const VScreen& v) { return v.row(kRows - 1).rfind(text, 0) == 0; });
  };

  // The Diff pane: its key line, and the cursor (a reversed row) on its
  // first line, the file's header.
  pty.send("\t\t");
  ASSERT_TRUE(pty.wait_for_text("u hunk \u00b7 1 line \u00b7 v mark")) << pty.screen().dump();
  // Down onto the first hunk's removed line: "-line 5" is the 5th line.
  pty.send("jjjjj");
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) {
    for (int y = 0; y < kRows; ++y)
      if (v.row(y).find("-line 5") != std::string::npos) return v.cell(60, y).reverse;
    return false;
  })) << pty.screen().dump();
  pty.send("u");
  ASSERT_TRUE(says("staged hunk")) << pty.screen().dump();
  ASSERT_TRUE(pty.settle());
  EXPECT_EQ(repo.git({"show", ":f.txt"}), with_line(numbered(1, 40), 5, "five"));

  // d on the hunk left (the cursor went on to it): asked first, n keeps it.
  pty.send("d");
  ASSERT_TRUE(says("discard this hunk of f.txt? y/N")) << pty.screen().dump();
  pty.send("n");
  ASSERT_TRUE(says("kept")) << pty.screen().dump();
  EXPECT_EQ(read_file(repo.dir() / "f.txt"), changed);
  pty.send("d");
  ASSERT_TRUE(says("discard this hunk of f.txt? y/N")) << pty.screen().dump();
  pty.send("y");
  ASSERT_TRUE(says("discarded hunk of f.txt \u2014 U brings it back")) << status();
  ASSERT_TRUE(pty.settle());
  EXPECT_EQ(read_file(repo.dir() / "f.txt"), with_line(numbered(1, 40), 5, "five"));
  pty.send("U");
  ASSERT_TRUE(says("brought back f.txt")) << status();
  EXPECT_EQ(read_file(repo.dir() / "f.txt"), changed);
  EXPECT_EQ(repo.git({"show", ":f.txt"}), with_line(numbered(1, 40), 5, "five"));

  pty.send("q");
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

}  // namespace
