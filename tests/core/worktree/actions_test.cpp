/*
 * Stages, unstages and commits in real throwaway repositories and judges the outcome by what git
 * reports afterwards. Each table row gets a fresh Repo, a setup that brings it to its starting
 * state and one call under test. Comparing the whole porcelain status, not just the named path,
 * makes a side effect on another file show. A refusal must carry the expected text and leave the
 * state as it was, and git fsck closes the tests that change or try to change a repository.
 */
#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/branches.hpp"
#include "seltra/repo.hpp"
#include "seltra/worktree.hpp"

namespace {

namespace worktree = seltra::worktree;
using testsupport::GitSpy;
using testsupport::Repo;

// `git status --porcelain=v1` as lines, for comparing whole states.
std::vector<std::string> status(Repo& repo) {
  // --untracked-files=all names each file in an untracked folder and overrides a
  // status.showUntrackedFiles setting that would hide them.
  return testsupport::lines(repo.git({"status", "--porcelain=v1", "--untracked-files=all"}));
}

void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

TEST(StageFile, Table) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    bool stage;  // false: unstage
    const char* path;
    std::vector<std::string> after;
  };
  auto base = [](Repo& r) {
    r.write("tracked.txt", "one\n");
    r.write("old name.txt", "a\nb\nc\nd\n");
    r.commit("base");
  };
  const Case cases[] = {
      {"untracked becomes added",
       [&](Repo& r) {
         base(r);
         r.write("untracked.txt", "new\n");
       },
       true,
       "untracked.txt",
       {"A  untracked.txt"}},
      {"modified becomes staged",
       [&](Repo& r) {
         base(r);
         r.write("tracked.txt", "two\n");
       },
       true,
       "tracked.txt",
       {"M  tracked.txt"}},
      {"a path with spaces",
       [&](Repo& r) {
         base(r);
         // Porcelain v1 puts a name with a space in double quotes, hence the quotes in the
         // expected line.
         r.write("a file with spaces.txt", "x\n");
       },
       true,
       "a file with spaces.txt",
       {"A  \"a file with spaces.txt\""}},
      {"a path beginning with a hyphen",
       [&](Repo& r) {
         base(r);
         r.write("-n", "x\n");
         // Read as options, -n would make git add a dry run and --all would stage everything, so
         // exactly one added file proves that the path stayed a path.
         r.write("--all", "y\n");
       },
       true,
       "-n",
       {"A  -n", "?? --all"}},
      {"a deleted file",
       [&](Repo& r) {
         base(r);
         r.remove("tracked.txt");
       },
       true,
       "tracked.txt",
       {"D  tracked.txt"}},
      {"unstage a modification",
       [&](Repo& r) {
         base(r);
         r.write("tracked.txt", "two\n");
         r.git({"add", "tracked.txt"});
       },
       false,
       "tracked.txt",
       {" M tracked.txt"}},
      {"unstage an added file with a leading hyphen and a space",
       [&](Repo& r) {
         base(r);
         r.write("-x y", "x\n");
         r.git({"add", "--", "-x y"});
       },
       false,
       "-x y",
       {"?? \"-x y\""}},
      {"unstage a rename by its new path",
       [&](Repo& r) {
         base(r);
         // The mv stages a deletion and an addition. Only the new path leaves the index, so the
         // old name stays staged as deleted and the new file is untracked.
         r.git({"mv", "old name.txt", "new name.txt"});
       },
       false,
       "new name.txt",
       {"D  \"old name.txt\"", "?? \"new name.txt\""}},
      {"unstage in a repository without commits",
       [](Repo& r) {
         // Without a commit there is no HEAD to restore the entry from; unstaging has to drop it
         // from the index.
         r.write("first.txt", "x\n");
         r.git({"add", "first.txt"});
       },
       false,
       "first.txt",
       {"?? first.txt"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    c.setup(repo);
    auto done = c.stage ? worktree::stage_file(repo.dir(), c.path)
                        : worktree::unstage_file(repo.dir(), c.path);
    ASSERT_TRUE(done) << done.error().text;
    EXPECT_EQ(status(repo), c.after);
    expect_sound(repo);
  }
}

TEST(StageFile, RefusalIsGitsMessageAndChangesNothing) {
  Repo repo;
  repo.write("a.txt", "x\n");
  repo.commit("base");
  auto done = worktree::stage_file(repo.dir(), "missing.txt");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().text, "fatal: pathspec 'missing.txt' did not match any files");
  EXPECT_EQ(status(repo), std::vector<std::string>{});
  expect_sound(repo);
}

TEST(Commit, Table) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    std::string message;
    bool ok;
    std::string shown;  // the first line of the output, or the error text
  };
  const Case cases[] = {
      {"staged change",
       [](Repo& r) {
         r.git({"add", "a.txt"});
       },
       "change a", true, "[main {id}] change a"},
      {"quotes, line breaks and an escape stay one argument",
       [](Repo& r) {
         r.git({"add", "a.txt"});
       },
       "say \"hi\" 'there'\n\nbody -m x\x1b[31m", true, "[main {id}] say \"hi\" 'there'"},
      {"a message beginning with a hyphen",
       [](Repo& r) {
         // Taken as an option this would rewrite the base commit; the HEAD^ check below notices,
         // as the new commit must have base as its parent.
         r.git({"add", "a.txt"});
       },
       "--amend", true, "[main {id}] --amend"},
      {"nothing to commit, clean",
       [](Repo& r) {
         r.git({"checkout", "a.txt"});
       },
       "msg", false, "nothing to commit, working tree clean"},
      {"nothing staged, changes present", [](Repo&) {}, "msg", false,
       "no changes added to commit (use \"git add\" and/or \"git commit -a\")"},
      {"empty message",
       [](Repo& r) {
         r.git({"add", "a.txt"});
       },
       "", false, "Aborting commit due to empty commit message."},
      {"a hook that refuses on standard error",
       [](Repo& r) {
         r.git({"add", "a.txt"});
         r.write(".git/hooks/pre-commit", "#!/bin/sh\necho '  no, not today  ' >&2\nexit 1\n");
         // git skips a hook that isn't executable, and the commit would then go through.
         std::filesystem::permissions(r.dir() / ".git/hooks/pre-commit",
                                      std::filesystem::perms::owner_all);
       },
       "msg", false, "no, not today"},
      {"a hook that fails without a word",
       [](Repo& r) {
         r.git({"add", "a.txt"});
         // The hook's 3 isn't what is reported: git commit itself exits with 1.
         r.write(".git/hooks/pre-commit", "#!/bin/sh\nexit 3\n");
         std::filesystem::permissions(r.dir() / ".git/hooks/pre-commit",
                                      std::filesystem::perms::owner_all);
       },
       "msg", false, "commit failed (exit status 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a.txt", "one\n");
    const std::string before = repo.commit("base");
    repo.write("a.txt", "two\n");
    c.setup(repo);
    // Taken after the setup, since a refused commit must keep what the setup staged.
    const auto status_before = status(repo);
    auto out = worktree::commit(repo.dir(), c.message);
    ASSERT_EQ(out.ok(), c.ok) << (out ? *out : out.error().text);
    if (c.ok) {
      std::string shown = c.shown;
      // The abbreviated id exists only once the commit does; git prints seven digits in a
      // repository this small.
      shown.replace(shown.find("{id}"), 4, repo.rev("HEAD").substr(0, 7));
      EXPECT_EQ(testsupport::lines(*out).at(0), shown);
      const std::string object = repo.git({"cat-file", "commit", "HEAD"});
      // The first empty line ends the commit object's headers. What follows must be the whole
      // message, quotes and escape byte included, plus the line feed git adds at the end.
      EXPECT_EQ(object.substr(object.find("\n\n") + 2), c.message + "\n");
      EXPECT_EQ(repo.rev("HEAD^"), before);
      EXPECT_EQ(status(repo), std::vector<std::string>{});
    } else {
      EXPECT_EQ(out.error().text, c.shown);
      EXPECT_EQ(repo.rev("HEAD"), before);
      EXPECT_EQ(status(repo), status_before);
    }
    expect_sound(repo);
  }
}

TEST(WorkdirOf, RootOrNothing) {
  Repo repo;
  Repo bare(true);
  auto opened = seltra::Repository::discover(repo.dir());
  auto opened_bare = seltra::Repository::discover(bare.dir());
  ASSERT_TRUE(opened && opened_bare);
  EXPECT_EQ(worktree::workdir_of(*opened), repo.dir());
  // A bare repository has no work tree and so no root.
  EXPECT_EQ(worktree::workdir_of(*opened_bare), std::nullopt);
}

}  // namespace
