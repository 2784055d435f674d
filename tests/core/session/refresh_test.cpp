// After the status is read again (the poll, an action), the selection stays
// on the file the user was looking at.

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/session.hpp"

namespace {

using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using seltra::Side;
using testsupport::Repo;

// The path of the selected working-tree file; empty when none is selected.
std::string selected_path(const Session& s) {
  if (!s.file || s.file->kind != FileRef::Kind::Working) return {};
  const auto& list = s.changes.of(s.file->side);
  return s.file->index < list.size() ? list[s.file->index].path : "(out of range)";
}

void select_path(Session& s, Side side, const std::string& path) {
  s.select(Selection::working(side));
  s.settle();
  const auto& list = s.changes.of(side);
  auto it = std::find_if(list.begin(), list.end(), [&](const auto& e) { return e.path == path; });
  ASSERT_NE(it, list.end()) << path;
  s.open_file(FileRef::working(side, static_cast<std::size_t>(it - list.begin())));
  s.settle();
}

TEST(SessionRefresh, SelectionFollowsTheFile) {
  struct Case {
    const char* name;
    Side side;
    std::string selected;
    std::function<void(Repo&, Session&)> change;
    std::string after;  // the selected path afterwards
  };
  const Case cases[] = {
      {"a file above is reverted elsewhere", Side::Unstaged, "b.txt",
       [](Repo& r, Session& s) {
         r.git({"checkout", "--", "a.txt"});
         s.poll();
       },
       "b.txt"},
      {"a file above appears elsewhere", Side::Unstaged, "b.txt",
       [](Repo& r, Session& s) {
         r.write("0.txt", "new\n");
         s.poll();
       },
       "b.txt"},
      {"the selected file is reverted elsewhere: the same position", Side::Unstaged, "b.txt",
       [](Repo& r, Session& s) {
         r.git({"checkout", "--", "b.txt"});
         s.poll();
       },
       "c.txt"},
      {"a file above is staged", Side::Unstaged, "b.txt",
       [](Repo&, Session& s) { s.stage(Side::Unstaged, 0); }, "b.txt"},
      {"the second staged file is unstaged: the last position", Side::Staged, "y.txt",
       [](Repo&, Session& s) { s.stage(Side::Staged, 1); }, "x.txt"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    for (const char* f : {"a.txt", "b.txt", "c.txt", "x.txt", "y.txt"}) repo.write(f, "one\n");
    repo.commit("base");
    for (const char* f : {"a.txt", "b.txt", "c.txt", "x.txt", "y.txt"}) repo.write(f, "two\n");
    repo.git({"add", "x.txt", "y.txt"});
    auto session = Session::new_(repo.dir());
    ASSERT_TRUE(session) << session.error().text;
    select_path(*session, c.side, c.selected);
    c.change(repo, *session);
    session->settle();
    ASSERT_TRUE(session->selection);
    EXPECT_EQ(*session->selection, Selection::working(c.side));
    EXPECT_EQ(selected_path(*session), c.after);
    // The Diff pane holds the selected file's block.
    EXPECT_TRUE(std::any_of(session->diffs.begin(), session->diffs.end(),
                            [&](const seltra::FileDiff& d) { return d.file == *session->file; }));
  }
}

// The texts of the added lines of the first block.
std::vector<std::string> added(const Session& s) {
  std::vector<std::string> out;
  if (s.diffs.empty()) return out;
  for (const auto& h : s.diffs[0].hunks)
    for (const auto& l : h.lines)
      if (l.kind == seltra::LineKind::Added) out.push_back(l.text);
  return out;
}

// A file listed as modified is changed again: the status text stays the same,
// but the poll sees the new stat data and reads the diff again. Without a
// change it runs no diff at all.
TEST(SessionRefresh, ReEditedFileGetsItsDiffReadAgain) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("a.txt", "two\n");
  auto session = Session::new_(repo.dir());
  ASSERT_TRUE(session) << session.error().text;
  session->step(seltra::Direction::Down);
  session->settle();
  ASSERT_EQ(added(*session), std::vector<std::string>{"two"});
  const std::string status = session->raw_status;
  {
    testsupport::GitSpy spy;
    session->poll();
    session->settle();
    for (const auto& run : spy.runs())
      EXPECT_EQ(std::find(run.begin(), run.end(), "diff"), run.end());
  }
  repo.write("a.txt", "six\n");  // the same size
  session->poll();
  session->settle();
  EXPECT_EQ(session->raw_status, status);
  EXPECT_EQ(added(*session), std::vector<std::string>{"six"});
  EXPECT_EQ(session->file, FileRef::working(Side::Unstaged, 0));
}

// A commit row stays selected, with its files and diffs, through a poll
// that finds the work tree changed.
TEST(SessionRefresh, PollKeepsASelectedCommit) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("a.txt", "two\n");
  repo.commit("second");
  auto session = Session::new_(repo.dir());
  ASSERT_TRUE(session) << session.error().text;
  session->step(seltra::Direction::Down);
  session->settle();
  ASSERT_EQ(session->selection, Selection::commit(0));
  ASSERT_EQ(session->diffs.size(), 1u);
  const auto diffs = session->diffs;
  repo.write("a.txt", "edited elsewhere\n");
  session->poll();
  session->settle();
  ASSERT_EQ(session->changes.unstaged.size(), 1u);
  EXPECT_EQ(session->selection, Selection::commit(0));
  EXPECT_EQ(session->files.size(), 1u);
  EXPECT_EQ(session->file, FileRef::commit(0));
  EXPECT_EQ(session->diffs.size(), diffs.size());
  EXPECT_EQ(session->diffs[0].hunks, diffs[0].hunks);
}

// Stepping onto a working-tree row reads the status again: a file written
// since the last read is listed.
TEST(SessionRefresh, SelectingAWorkingRowReadsTheStatus) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("a.txt", "two\n");
  auto session = Session::new_(repo.dir());
  ASSERT_TRUE(session) << session.error().text;
  ASSERT_EQ(session->changes.unstaged.size(), 1u);
  repo.write("new.txt", "new\n");
  session->step(seltra::Direction::Down);
  session->settle();
  ASSERT_EQ(session->changes.unstaged.size(), 2u);
  EXPECT_EQ(session->changes.unstaged[1].path, "new.txt");
}

}  // namespace
