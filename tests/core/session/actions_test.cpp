#include <gtest/gtest.h>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/session.hpp"

namespace {

using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using testsupport::Repo;

Session open(const std::filesystem::path& dir) {
  auto s = Session::new_(dir);
  if (!s) ADD_FAILURE() << s.error().text;
  return std::move(s).value();
}

void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

TEST(SessionCommit, RefusalWithoutErrorOutputSaysWhy) {
  Repo repo;
  repo.commit("first");
  Session s = open(repo.dir());
  const auto head = s.head;
  s.commit("nothing here");
  EXPECT_EQ(s.message, "nothing to commit, working tree clean");
  EXPECT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.head, head);
  expect_sound(repo);
}

TEST(SessionCommit, ASelectedCommitStaysSelectedWithItsFilesAndDiffs) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("first");
  repo.write("b.txt", "b\n");
  repo.write("c.txt", "c\n");
  repo.commit("second");
  Session s = open(repo.dir());
  s.select(Selection::commit(1));  // "first"
  ASSERT_EQ(s.files.size(), 1u);
  const auto first = s.commits[1].id;
  s.select(Selection::commit(0));  // "second", with its second file open
  s.open_file(FileRef::commit(1));
  const auto files = s.files;
  ASSERT_EQ(files.size(), 2u);

  repo.write("d.txt", "d\n");
  repo.git({"add", "d.txt"});
  s.commit("third");
  ASSERT_EQ(s.commits.size(), 3u);
  EXPECT_EQ(s.commits[0].summary, "third");
  ASSERT_EQ(s.selection, Selection::commit(1));
  EXPECT_EQ(s.commits[1].summary, "second");
  EXPECT_EQ(s.files.size(), files.size());
  EXPECT_EQ(s.file, FileRef::commit(1));
  ASSERT_FALSE(s.diffs.empty());
  EXPECT_TRUE(std::any_of(s.diffs.begin(), s.diffs.end(),
                          [](const seltra::FileDiff& d) { return d.file == FileRef::commit(1); }));
  EXPECT_NE(s.commits[2].id, s.commits[1].id);
  EXPECT_EQ(s.commits[2].id, first);
  expect_sound(repo);
}

TEST(SessionBranches, ReloadAndCommitReadTheBranches) {
  Repo repo;
  repo.commit("first");
  repo.git({"branch", "feature/x"});
  Session s = open(repo.dir());
  EXPECT_EQ(s.branches.local, (std::vector<std::string>{"feature/x", "main"}));
  EXPECT_EQ(s.branches.current, "main");
  repo.git({"tag", "v1"});
  repo.write("a.txt", "a\n");
  repo.git({"add", "a.txt"});
  s.commit("second");
  EXPECT_EQ(s.branches.tags, std::vector<std::string>{"v1"});
}

TEST(SessionBranches, SwitchAndCreate) {
  struct Case {
    const char* name;
    bool create;
    std::string argument;
    std::string message;  // "" for: nothing runs, the message stays
    std::string current;  // HEAD's branch afterwards
  };
  const Case cases[] = {
      {"switch to a branch", false, "feature", "on feature", "feature"},
      {"switch to a missing branch", false, "nope", "fatal: invalid reference: nope", "main"},
      {"create with spaces around", true, "  new-one \t", "created new-one", "new-one"},
      {"create an existing name", true, "feature", "fatal: a branch named 'feature' already exists",
       "main"},
      {"create from spaces only", true, "   ", "", "main"},
      {"create with a name git refuses", true, "-bad", "fatal: '-bad' is not a valid branch name",
       "main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.commit("first");
    repo.git({"branch", "feature"});
    Session s = open(repo.dir());
    s.step(seltra::Direction::Down);
    s.message = "before";
    const std::string refs = repo.git({"for-each-ref"});
    testsupport::GitSpy spy;
    if (c.create)
      s.create_branch(c.argument);
    else
      s.switch_(c.argument);
    if (c.message.empty()) {
      EXPECT_EQ(s.message, "before");
      EXPECT_TRUE(spy.runs().empty());
    } else {
      EXPECT_EQ(s.message, c.message);
    }
    EXPECT_EQ(repo.git({"symbolic-ref", "--short", "HEAD"}), c.current + "\n");
    EXPECT_EQ(s.branches.current, c.current);
    const bool changed = c.current != "main";
    if (changed) {
      EXPECT_FALSE(s.selection);  // reloaded
    } else {
      EXPECT_EQ(repo.git({"for-each-ref"}), refs);
      EXPECT_EQ(s.selection, Selection::commit(0));
    }
    expect_sound(repo);
  }
}

TEST(SessionActions, BareRepositoryRunsNothing) {
  Repo bare(true);
  Session s = open(bare.dir());
  s.message = "kept";
  testsupport::GitSpy spy;
  s.apply_hunk(true, "patch");
  s.switch_("main");
  s.create_branch("other");
  s.commit("message");
  EXPECT_EQ(s.message, "kept");
  EXPECT_TRUE(spy.runs().empty());
}

}  // namespace
