// The keys on parts of a file, on the in-memory Tui: u, 1 and v at the
// Diff cursor, d with its question, a and U; where they act and what they
// say elsewhere, and where the cursor goes after them.

#include <gtest/gtest.h>

#include <fstream>
#include <iterator>

#include "fixture.hpp"
#include "lines_of_text.hpp"
#include "settle.hpp"
#include "tui.hpp"

namespace {

using seltra::Session;
using term::Buffer;
using term::KeyCode;
using term::Rect;
using testsupport::numbered;
using testsupport::Repo;
using testsupport::with_line;
using tui::DiffSpot;
using tui::Pane;
using tui::Tui;

term::Key ch(char32_t c) {
  return {KeyCode::Char, c, 0};
}
term::Key key(KeyCode code) {
  return {code, 0, 0};
}

std::string read_file(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
}

// f.txt of 40 lines with lines 5, 20 and 35 changed (three hunks), not
// staged; the "Uncommitted changes" row selected, the Diff pane focused and
// drawn once (so the cursor has its rows).
struct Fixture {
  Repo repo;
  std::string changed;
  Fixture() {
    repo.write("f.txt", numbered(1, 40));
    repo.commit("base");
    changed = with_line(with_line(with_line(numbered(1, 40), 5, "five"), 20, "twenty"), 35, "35!");
    repo.write("f.txt", changed);
  }
};

Tui started(const Repo& repo) {
  auto s = Session::new_(repo.dir());
  if (!s) ADD_FAILURE() << s.error().text;
  Tui t(std::move(s).value());
  t.session.step(seltra::Direction::Down);
  tuitest::settle(t);
  t.sync();
  t.focus = Pane::Diff;
  Buffer b(Rect{0, 0, 100, 40});
  t.draw(b);
  return t;
}

// Moves the cursor down to line `line` of hunk `hunk` of the first block.
void go_to(Tui& t, std::size_t hunk, std::size_t line) {
  const std::size_t at = tui::diff_line_of(t.session, DiffSpot{0, hunk, line});
  while (t.diff.cursor() < at) tuitest::press(t, ch(U'j'));
  while (t.diff.cursor() > at) tuitest::press(t, ch(U'k'));
}

std::string bottom(Tui& t) {
  Buffer b(Rect{0, 0, 100, 40});
  t.draw(b);
  return b.row_text(39);
}

TEST(PartialKeys, UStagesTheHunkUnderTheCursorAndTheCursorStaysAtTheNextChange) {
  Fixture f;
  Tui t = started(f.repo);
  go_to(t, 1, 1);  // a context line of the middle hunk
  tuitest::press(t, ch(U'u'));
  EXPECT_EQ(t.session.message, "staged hunk");
  EXPECT_EQ(f.repo.git({"show", ":f.txt"}), with_line(numbered(1, 40), 20, "twenty"));
  // The staged hunk has left the Diff pane; the cursor is on the next
  // change of the same file, not at the top.
  const auto spot = t.diff.cursor_spot(t.session);
  ASSERT_TRUE(spot && spot->hunk && spot->line);
  EXPECT_EQ(*spot->hunk, 1u);
  const seltra::Line& line = t.session.diffs[0].hunks[1].lines[*spot->line];
  EXPECT_EQ(line.text, "line 35");
  EXPECT_EQ(line.kind, seltra::LineKind::Removed);
  // On the last hunk's last change there is no next one: its last line.
  go_to(t, 1, 4);
  tuitest::press(t, ch(U'u'));
  EXPECT_EQ(t.session.message, "staged hunk");
  const auto last = t.diff.cursor_spot(t.session);
  ASSERT_TRUE(last && last->line);
  EXPECT_EQ(*last, (DiffSpot{0, 0, t.session.diffs[0].hunks[0].lines.size() - 1}));
}

TEST(PartialKeys, OneStagesALineAndVARange) {
  Fixture f;
  {
    Tui t = started(f.repo);
    go_to(t, 0, 3);  // "-line 5"
    tuitest::press(t, ch(U'1'));
    EXPECT_EQ(t.session.message, "staged 1 line");
    std::string without = numbered(1, 40);
    without.erase(without.find("line 5\n"), 7);
    EXPECT_EQ(f.repo.git({"show", ":f.txt"}), without);
    f.repo.git({"reset", "-q"});
  }
  Tui t = started(f.repo);
  go_to(t, 0, 4);  // "+five"
  tuitest::press(t, ch(U'v'));
  ASSERT_TRUE(t.diff.mark);
  tuitest::press(t, key(KeyCode::Esc));  // drops the mark, and does not quit
  EXPECT_FALSE(t.diff.mark);
  tuitest::press(t, ch(U'v'));
  tuitest::press(t, ch(U'k'));  // "-line 5": the range is the change of line 5
  tuitest::press(t, ch(U'u'));
  EXPECT_EQ(t.session.message, "staged 2 lines");
  EXPECT_EQ(f.repo.git({"show", ":f.txt"}), with_line(numbered(1, 40), 5, "five"));
  EXPECT_FALSE(t.diff.mark);
  // 1 on a line that is no change says so.
  go_to(t, 0, 0);
  tuitest::press(t, ch(U'1'));
  EXPECT_EQ(t.session.message, "1 stages the added or removed line under the cursor");
}

TEST(PartialKeys, ElsewhereTheKeysSaySo) {
  Fixture f;
  f.repo.commit("second");
  f.repo.write("f.txt", "now\n");
  Tui t = started(f.repo);
  // The key line names these keys where they act.
  EXPECT_NE(bottom(t).find("u hunk \u00b7 1 line \u00b7 v mark \u00b7 d discard"),
            std::string::npos);
  t.focus = Pane::Files;
  EXPECT_EQ(bottom(t).find("u hunk"), std::string::npos);
  for (const char32_t c : {U'u', U'1', U'v'}) {
    t.focus = Pane::History;
    t.session.message.clear();
    tuitest::press(t, ch(c));
    EXPECT_EQ(t.session.message, "u stages a hunk in the Diff pane");
  }
  // A commit's diff.
  tuitest::press(t, ch(U'j'));
  tuitest::press(t, ch(U'j'));
  ASSERT_TRUE(t.session.selection && !t.session.selection->is_working());
  t.focus = Pane::Diff;
  tuitest::press(t, ch(U'u'));
  EXPECT_EQ(t.session.message, "a commit's diff: nothing to stage or discard");
  tuitest::press(t, ch(U'a'));
  EXPECT_EQ(t.session.message, "a stages or unstages everything from a working-tree row");
  tuitest::press(t, ch(U'U'));
  EXPECT_EQ(t.session.message, "nothing discarded to bring back");
  EXPECT_EQ(f.repo.git({"status", "--porcelain=v1"}), " M f.txt\n");
}

TEST(PartialKeys, DAsksAndOnlyYDiscardsThenUBringsItBack) {
  Fixture f;
  Tui t = started(f.repo);
  go_to(t, 2, 0);
  tuitest::press(t, ch(U'd'));
  ASSERT_TRUE(t.question);
  EXPECT_EQ(bottom(t).substr(0, 31), "discard this hunk of f.txt? y/N");
  for (const char32_t no : {U'n', U'Y', U'q'}) {
    tuitest::press(t, ch(U'd'));
    tuitest::press(t, ch(no));
    EXPECT_EQ(t.session.message, "kept");
    EXPECT_FALSE(t.question);
    EXPECT_EQ(read_file(f.repo.dir() / "f.txt"), f.changed);
  }
  tuitest::press(t, ch(U'd'));
  tuitest::press(t, ch(U'y'));
  EXPECT_EQ(t.session.message, "discarded hunk of f.txt \u2014 U brings it back");
  EXPECT_EQ(read_file(f.repo.dir() / "f.txt"),
            with_line(with_line(numbered(1, 40), 5, "five"), 20, "twenty"));
  EXPECT_EQ(f.repo.git({"diff", "--cached"}), "");
  tuitest::press(t, ch(U'U'));
  EXPECT_EQ(t.session.message, "brought back f.txt");
  EXPECT_EQ(read_file(f.repo.dir() / "f.txt"), f.changed);

  // In the Files pane d takes the whole file; U asks when it changed since.
  t.focus = Pane::Files;
  tuitest::press(t, ch(U'd'));
  EXPECT_EQ(t.question->text, "discard all unstaged changes of f.txt? y/N");
  tuitest::press(t, ch(U'y'));
  EXPECT_EQ(read_file(f.repo.dir() / "f.txt"), numbered(1, 40));
  f.repo.write("f.txt", "mine\n");
  tuitest::press(t, ch(U'U'));
  ASSERT_TRUE(t.question);
  EXPECT_EQ(t.question->text, "f.txt changed since \u2014 overwrite? y/N");
  tuitest::press(t, ch(U'n'));
  EXPECT_EQ(read_file(f.repo.dir() / "f.txt"), "mine\n");
  tuitest::press(t, ch(U'U'));
  tuitest::press(t, ch(U'y'));
  EXPECT_EQ(read_file(f.repo.dir() / "f.txt"), f.changed);
}

TEST(PartialKeys, AStagesAndUnstagesEverythingListed) {
  Fixture f;
  f.repo.write("new.txt", "new\n");
  Tui t = started(f.repo);
  tuitest::press(t, ch(U'a'));
  EXPECT_EQ(t.session.message, "staged all 2 files");
  EXPECT_EQ(f.repo.git({"status", "--porcelain=v1"}), "M  f.txt\nA  new.txt\n");
  ASSERT_TRUE(t.session.selection && t.session.selection->is_working());
  EXPECT_EQ(t.session.selection->side, seltra::Side::Staged);
  tuitest::press(t, ch(U'a'));
  EXPECT_EQ(t.session.message, "unstaged all 2 files");
  EXPECT_EQ(f.repo.git({"status", "--porcelain=v1"}), " M f.txt\n?? new.txt\n");
}

}  // namespace
