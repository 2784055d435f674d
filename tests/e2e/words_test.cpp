// git's words in the real program: a failure of several lines shows its
// first on the status line with a pointer to the rest, and o opens a window
// with all of it, or with all that git wrote for an action that worked.

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "fixture.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

constexpr int kRows = 30;
const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

void hook(Repo& repo, const std::string& body) {
  const auto path = repo.dir() / ".git/hooks/pre-commit";
  repo.write(".git/hooks/pre-commit", "#!/bin/sh\n" + body);
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

TEST(Words, AHooksFailureShowsItsFirstLineAndOShowsAll) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  // Three lines on standard error, one with a control sequence in it.
  hook(repo,
       "echo 'Running linters...' >&2\n"
       "echo 'lint: 3 problems' >&2\n"
       "printf 'README.md:75: \\033[31mred\\033[0m\\n' >&2\n"
       "exit 1\n");
  Pty pty({SELTRA_BIN}, 100, kRows, repo.dir());
  ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  const auto bottom = [](const VScreen& v) { return v.row(kRows - 1); };

  pty.type("cfails\r");
  ASSERT_TRUE(pty.wait_for([&](const VScreen& v) {
    return bottom(v).rfind("Running linters... (o: all 3 lines)" + kKeyLine, 0) == 0;
  })) << pty.screen().dump();

  pty.send("o");
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return v.contains("lint: 3 problems"); }))
      << pty.screen().dump();
  const VScreen& v = pty.screen();
  EXPECT_TRUE(v.contains("git")) << v.dump();
  EXPECT_TRUE(v.contains("Running linters...")) << v.dump();
  EXPECT_TRUE(v.contains("README.md:75: \u241b[31mred\u241b[0m")) << v.dump();
  EXPECT_EQ(pty.output().find("\x1b[31m"), std::string::npos);
  // Keys other than Esc and q leave it open; q closes it and does not quit.
  pty.send("j");
  pty.send("q");
  ASSERT_TRUE(pty.wait_for([](const VScreen& s) { return !s.contains("lint: 3 problems"); }))
      << pty.screen().dump();
  EXPECT_FALSE(pty.wait_exit(std::chrono::milliseconds{200}));

  // A hook that speaks and lets the commit through: the status line says
  // what git said first, and o shows the hook's words too.
  hook(repo, "echo 'checked 1 file' >&2\n");
  pty.type("cworks\r");
  ASSERT_TRUE(pty.wait_for([&](const VScreen& s) { return bottom(s).rfind("[main ", 0) == 0; }))
      << pty.screen().dump();
  EXPECT_EQ(bottom(pty.screen()).find("(o: all"), std::string::npos);
  pty.send("o");
  ASSERT_TRUE(pty.wait_for([](const VScreen& s) {
    return s.contains("checked 1 file") && s.contains("1 file changed");
  })) << pty.screen().dump();
  pty.send("\x1b");
  ASSERT_TRUE(pty.wait_for([](const VScreen& s) { return !s.contains("checked 1 file"); }))
      << pty.screen().dump();
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

}  // namespace
