// The Session's side of revisions, HEAD and the references: a History kept
// to the revisions named through reloads, and going to a commit past the
// rows loaded.

#include <gtest/gtest.h>

#include <limits>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/revisions.hpp"
#include "seltra/session.hpp"

namespace {

using seltra::Selection;
using seltra::Session;
using testsupport::Repo;

Session open(Repo& repo, std::vector<std::string> revisions = {}) {
  auto found = seltra::Repository::discover(repo.dir());
  EXPECT_TRUE(found.ok());
  return Session::with_repository(std::move(found).value(), {}, Session::Ready::Loaded,
                                  std::move(revisions));
}

void load_all(Session& s) {
  while (s.loading()) s.load_step(std::numeric_limits<std::size_t>::max());
}

// Each reload reads the revisions again: a branch that moves brings its new
// commit, one that is gone says so.
TEST(SessionRevisions, ReloadsReadTheRevisionsAgain) {
  Repo repo;
  repo.commit("base");
  repo.git({"branch", "topic"});
  repo.commit("main only");
  Session s = open(repo, {"topic"});
  EXPECT_EQ(s.message, "topic \u2014 1 commits");
  repo.git({"checkout", "-q", "topic"});
  repo.commit("on topic");
  s.reload();
  s.settle();
  ASSERT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.commits[0].summary, "on topic");
  EXPECT_EQ(s.message, "topic \u2014 2 commits");
  repo.git({"checkout", "-q", "main"});
  repo.git({"branch", "-D", "topic"});
  s.reload();
  s.settle();
  EXPECT_TRUE(s.commits.empty());
  EXPECT_EQ(s.message, "bad revision 'topic'");
}

// go_to selects a commit listed, or one beyond the limit once the walk has
// gone on to it; a commit the History never lists is said to be missing.
TEST(SessionRevisions, GoToLoadsPastTheLimit) {
  Repo repo;
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    repo.write("f.txt", std::to_string(i) + "\n");
    ids.push_back(repo.commit("commit " + std::to_string(i)));
  }
  repo.git({"checkout", "-q", "--orphan", "other"});
  const std::string elsewhere = repo.commit("not on main");
  repo.git({"checkout", "-q", "-f", "main"});
  repo.git({"branch", "-D", "other"});
  Session s = open(repo);
  s.commit_limit = 2;
  s.reload();
  s.settle();
  ASSERT_EQ(s.commits.size(), 2u);
  s.go_to(*seltra::Oid::parse(ids[1]), "HEAD~5");
  EXPECT_TRUE(s.going_to());
  load_all(s);
  EXPECT_FALSE(s.going_to());
  s.settle();
  ASSERT_TRUE(s.selection);
  ASSERT_LT(s.selection->index, s.commits.size());
  EXPECT_EQ(s.commits[s.selection->index].id.hex(), ids[1]);
  EXPECT_FALSE(s.files.empty());
  s.go_to(*seltra::Oid::parse(ids[6]), "HEAD");
  EXPECT_EQ(*s.selection, Selection::commit(0));
  s.go_to(*seltra::Oid::parse(elsewhere), "lost");
  load_all(s);
  EXPECT_EQ(s.message, "lost is not in the History");
  EXPECT_EQ(s.commits.size(), 7u);
}

// A stash row's files are what its entry saved; three stashes, three rows.
TEST(SessionRevisions, AStashRowShowsWhatItSaved) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("base");
  for (const char* n : {"1", "2"}) {
    repo.write("a.txt", std::string("change ") + n + "\n");
    repo.git_at_clock({"stash", "push", "-q"});
  }
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "staged, then changed\n");
  repo.write("new.txt", "new\n");
  repo.git_at_clock({"stash", "push", "-q", "--include-untracked", "-m", "everything"});
  Session s = open(repo);
  ASSERT_EQ(s.stashes.size(), 3u);
  ASSERT_EQ(s.commits.size(), 4u);
  EXPECT_EQ(s.commits[0].labels, std::vector<std::string>{"stash@{0}"});
  EXPECT_EQ(s.commits[0].summary, "On main: everything");
  s.select(Selection::commit(0));
  s.settle();
  std::vector<std::string> labels;
  for (const auto& f : s.files) labels.push_back(seltra::diff::label(f));
  EXPECT_EQ(labels, (std::vector<std::string>{"a.txt", "a.txt (staged)", "new.txt"}));
  EXPECT_EQ(s.files[2].kind, seltra::ChangeKind::Untracked);
  ASSERT_FALSE(s.diffs.empty());
  s.select(Selection::commit(3));
  s.settle();
  EXPECT_EQ(s.commits[3].summary, "base");
  EXPECT_EQ(s.files.size(), 1u);
}

}  // namespace
