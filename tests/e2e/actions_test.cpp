// Actions from the keyboard in a pseudo-terminal: committing from the
// prompt, a refused commit, and a git hook that writes to the terminal.

#include <gtest/gtest.h>
#include <termios.h>

#include <filesystem>

#include "fixture.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";
constexpr int kCols = 100, kRows = 30;

struct Running {
  Pty pty;
  explicit Running(const Repo& repo) : pty({SELTRA_BIN}, kCols, kRows, repo.dir()) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  }
  bool until(const std::function<bool(const VScreen&)>& done) {
    bool ok = pty.wait_for(done);
    if (!ok) ADD_FAILURE() << "screen:\n" << pty.screen().dump();
    return ok;
  }
  std::string status_line() const { return pty.screen().row(kRows - 1); }
  // Raw mode as the program set it: no line editing, no echo.
  void expect_raw() const {
    const termios t = pty.modes();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_TRUE(pty.screen().alt_screen());
    EXPECT_FALSE(pty.screen().cursor_visible());
  }
  void quit() {
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
    EXPECT_FALSE(pty.screen().alt_screen());
  }
};

void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

TEST(Actions, CommitFromThePromptAndARefusal) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("b.txt", "bee\n");
  repo.git({"add", "b.txt"});
  Running app(repo);

  app.pty.send("cadd bee\r");
  ASSERT_TRUE(app.until([](const VScreen& v) { return v.row(kRows - 1).find("[main ") == 0; }));
  const std::string id = repo.rev("HEAD").substr(0, 7);
  EXPECT_EQ(app.status_line().find("[main " + id + "] add bee"), 0u) << app.status_line();
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "add bee\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  // The new commit is the History's first row.
  EXPECT_NE(app.pty.screen().row(1).find("add bee"), std::string::npos) << app.pty.screen().dump();
  app.expect_raw();

  app.pty.send("cagain\r");  // nothing staged now
  app.until([](const VScreen& v) {
    return v.row(kRows - 1).find("nothing to commit, working tree clean") == 0;
  });
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "2\n");
  app.expect_raw();
  app.quit();
  expect_sound(repo);
}

// A hook that talks to the terminal itself (as a passphrase prompt does):
// it leaves the alternate screen, puts the terminal in cooked mode and
// writes over the screen. Afterwards the program's modes and every cell of
// its frame are back.
TEST(Actions, TheScreenIsWholeAfterAHookUsedTheTerminal) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
  repo.write(".git/hooks/pre-commit",
             "#!/bin/sh\n"
             "stty sane < /dev/tty\n"
             "printf '\\033[?1049l\\033[?25h\\033[2J\\033[HHOOK HOOK HOOK\\n' > /dev/tty\n");
  std::filesystem::permissions(repo.dir() / ".git/hooks/pre-commit",
                               std::filesystem::perms::owner_all);
  Running app(repo);

  app.pty.send("cfrom hook\r");
  ASSERT_TRUE(app.until([](const VScreen& v) {
    return v.alt_screen() && v.row(kRows - 1).find("from hook") != std::string::npos &&
           v.row(kRows - 1).find(kKeyLine) != std::string::npos;
  }));
  const VScreen& s = app.pty.screen();
  EXPECT_FALSE(s.contains("HOOK")) << s.dump();
  EXPECT_NE(s.row(0).find("History"), std::string::npos) << s.dump();
  EXPECT_NE(s.row(1).find("from hook"), std::string::npos) << s.dump();
  app.expect_raw();
  app.quit();
  expect_sound(repo);
}

}  // namespace
