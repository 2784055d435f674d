/*
 * Runs real git commands through run and run_and_wait, each test in its own repository, and
 * compares what comes back. Success gives the standard output, while a failing exit or a git that
 * can't be started gives an error whose text is checked. Arguments with blanks and dashes, and
 * bytes for standard input, cover the way in.
 */
#include <gtest/gtest.h>
#include <stdlib.h>

#include "fixture.hpp"
#include "seltra/git.hpp"

namespace {

using testsupport::Repo;

TEST(GitRun, ReturnsStandardOutputUntrimmed) {
  Repo repo;
  auto out = seltra::git::run(repo.dir(), {"rev-parse", "--is-inside-work-tree"});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, "true\n");
}

TEST(GitRun, FailureCarriesTrimmedStandardError) {
  Repo repo;
  auto out = seltra::git::run(repo.dir(), {"switch", "--", "no-such-branch"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "fatal: invalid reference: no-such-branch");
}

TEST(GitRun, FailureWithoutStandardErrorHasEmptyText) {
  Repo repo;
  // `git diff --quiet` exits 1 on a difference and prints nothing.
  repo.write("a.txt", "one\n");
  // Without a commit a.txt would be untracked, and git diff would see no difference.
  repo.commit("add a");
  repo.write("a.txt", "two\n");
  auto out = seltra::git::run(repo.dir(), {"diff", "--quiet"});
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "");
}

TEST(GitRun, ArgumentsReachGitOneByOne) {
  Repo repo;
  repo.write("-n file with spaces.txt", "x\n");
  auto out = seltra::git::run(repo.dir(), {"add", "--", "-n file with spaces.txt"});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "-n file with spaces.txt\n");
}

TEST(GitRun, InvalidUtf8OutputIsReplaced) {
  Repo repo;
  // Otherwise git would print the byte as a quoted octal escape, leaving nothing invalid to
  // replace.
  repo.git({"config", "core.quotePath", "false"});
  repo.write("caf\xE9.txt", "x\n");
  auto out = seltra::git::run(repo.dir(), {"ls-files", "--others"});
  ASSERT_TRUE(out) << out.error().text;
  EXPECT_EQ(*out, "caf\xEF\xBF\xBD.txt\n");
}

TEST(GitRun, WritesStandardInput) {
  Repo repo;
  auto exit = seltra::git::run_and_wait(repo.dir(), {"hash-object", "--stdin"}, "hello\n");
  ASSERT_TRUE(exit) << exit.error().text;
  EXPECT_EQ(exit->code, 0);
  // The SHA-1 blob id of exactly these six bytes, so a lost or added byte would show.
  EXPECT_EQ(exit->out, "ce013625030ba8dba906f756967f9e9ca394464a\n");
}

TEST(GitRun, MissingGitSaysSo) {
  Repo repo;
  // Copied, as setenv may invalidate the pointer getenv returned.
  std::string saved = ::getenv("PATH") ? ::getenv("PATH") : "";
  ::setenv("PATH", repo.dir().c_str(), 1);
  auto out = seltra::git::run(repo.dir(), {"status"});
  ::setenv("PATH", saved.c_str(), 1);
  // Checked only after PATH is restored, because a failed ASSERT leaves the test at once.
  ASSERT_FALSE(out);
  EXPECT_EQ(out.error().text, "git not found on PATH");
}

}  // namespace
