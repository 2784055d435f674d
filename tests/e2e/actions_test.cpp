// Actions from the keyboard in a pseudo-terminal: staging and unstaging with
// s, committing from the prompt, a refused commit, and git hooks that try
// to use the terminal or fail silently.

#include <gtest/gtest.h>
#include <signal.h>
#include <termios.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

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
  explicit Running(const Repo& repo, const Pty::Env& env = {})
      : pty({SELTRA_BIN}, kCols, kRows, repo.dir(), env) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    // The status and the diffs of the first row arrive after the first frame.
    EXPECT_TRUE(pty.settle());
  }
  // Waits for `done`, then for what follows it in the background (the
  // status read after an action, the diffs after the status).
  bool until(const std::function<bool(const VScreen&)>& done) {
    bool ok = pty.wait_for(done) && pty.settle();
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

// a.txt committed ("first"), then changed and staged: one file to commit.
void stage_one_change(Repo& repo) {
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.git({"add", "a.txt"});
}

// An executable shell script at `path` (an editor, a hook).
void write_script(const std::filesystem::path& path, const std::string& lines) {
  std::ofstream(path) << "#!/bin/sh\n" << lines;
  std::filesystem::permissions(path, std::filesystem::perms::owner_all);
}

// The glyph the Files pane shows for a letter of git's short status.
std::string glyph(char letter) {
  switch (letter) {
    case 'A':
      return "+";
    case 'D':
      return "\u2212";
    case '?':
      return "?";
    default:
      return "~";
  }
}

std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

// The screen shows what `git status` says: one working-tree row per side
// that has entries, with their number, and the selected side's entries in
// the Files pane. For the fixtures' plain file names.
void expect_screen_is_git_status(Repo& repo, const VScreen& v) {
  std::vector<std::string> sides[2];  // [0] unstaged, [1] staged, as Files items
  for (const std::string& line : testsupport::lines(repo.git({"status", "--porcelain=v1"}))) {
    const std::string path = line.substr(3);
    if (line[1] != ' ') sides[0].push_back(glyph(line[1]) + " " + path);
    if (line[0] != ' ' && line[0] != '?') sides[1].push_back(glyph(line[0]) + " " + path);
  }
  const char* titles[2] = {"Uncommitted changes", "Staged for commit"};
  int row = 1;
  int selected = -1;
  for (int side = 0; side < 2; ++side) {
    if (sides[side].empty()) continue;
    const std::string item = std::string("\u25cb  ") + titles[side] + " \u2014 " +
                             std::to_string(sides[side].size()) + " files";
    EXPECT_EQ(trimmed(v.text(1, row, kCols - 2)), item) << v.dump();
    if (v.cell(1, row).reverse) selected = side;
    ++row;
  }
  EXPECT_NE(v.row(row).find("\u25cf"), std::string::npos) << "the newest commit\n" << v.dump();
  if (row == 1) return;  // a clean tree: no working-tree row
  ASSERT_NE(selected, -1) << "a working-tree row is selected\n" << v.dump();
  constexpr int kFilesTop = 16, kFilesWidth = 33;
  for (std::size_t i = 0; i <= sides[selected].size(); ++i) {
    const int r = kFilesTop + static_cast<int>(i);
    EXPECT_EQ(trimmed(v.text(1, r, kFilesWidth)),
              i < sides[selected].size() ? sides[selected][i] : "")
        << v.dump();
  }
}

TEST(Actions, StageAndUnstageWithS) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "bee\n");
  repo.commit("first");
  repo.write("a.txt", "two\n");
  repo.write("b.txt", "bee bee\n");
  repo.write("new.txt", "new\n");
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
  Running app(repo);
  expect_screen_is_git_status(repo, app.pty.screen());

  // The first row is selected at start, its first file open: s stages it.
  app.pty.send("s");
  ASSERT_TRUE(
      app.until([](const VScreen& v) { return v.row(kRows - 1).find("staged a.txt") == 0; }));
  EXPECT_EQ(trimmed(app.status_line()), "staged a.txt" + kKeyLine);
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}),
            "M  a.txt\n M b.txt\nA  staged.txt\n?? new.txt\n");
  expect_screen_is_git_status(repo, app.pty.screen());
  app.expect_raw();

  // Down: the "Staged for commit" row, its first file a.txt; s takes it out
  // of the index again.
  app.pty.send("j");
  ASSERT_TRUE(app.until([](const VScreen& v) { return v.cell(1, 2).reverse; }));
  app.pty.send("s");
  ASSERT_TRUE(
      app.until([](const VScreen& v) { return v.row(kRows - 1).find("unstaged a.txt") == 0; }));
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}),
            " M a.txt\n M b.txt\nA  staged.txt\n?? new.txt\n");
  expect_screen_is_git_status(repo, app.pty.screen());
  app.expect_raw();

  // The last staged file: the staged row goes and the selection moves to
  // the one that is left.
  app.pty.send("s");
  ASSERT_TRUE(app.until(
      [](const VScreen& v) { return v.row(kRows - 1).find("unstaged staged.txt") == 0; }));
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}),
            " M a.txt\n M b.txt\n?? new.txt\n?? staged.txt\n");
  expect_screen_is_git_status(repo, app.pty.screen());
  app.expect_raw();
  app.quit();
  expect_sound(repo);
}

TEST(Actions, CommitFromThePromptAndARefusal) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("b.txt", "bee\n");
  repo.git({"add", "b.txt"});
  Running app(repo);

  app.pty.type("cadd bee\r");
  ASSERT_TRUE(app.until([](const VScreen& v) { return v.row(kRows - 1).find("[main ") == 0; }));
  const std::string id = repo.rev("HEAD").substr(0, 7);
  EXPECT_EQ(app.status_line().find("[main " + id + "] add bee"), 0u) << app.status_line();
  EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "add bee\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  // The new commit is the History's first row.
  EXPECT_NE(app.pty.screen().row(1).find("add bee"), std::string::npos) << app.pty.screen().dump();
  expect_screen_is_git_status(repo, app.pty.screen());
  app.expect_raw();

  app.pty.type("cagain\r");  // nothing staged now
  app.until([](const VScreen& v) {
    return v.row(kRows - 1).find("nothing to commit, working tree clean") == 0;
  });
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "2\n");
  expect_screen_is_git_status(repo, app.pty.screen());
  app.expect_raw();
  app.quit();
  expect_sound(repo);
}

// git runs without a controlling terminal: a hook that asks on /dev/tty
// fails at once with its own message instead of waiting for keys the
// program reads in raw mode, and a hook that fails without a word is still
// reported. The screen and the terminal's modes stay the program's, and the
// refused message waits in the next prompt.
TEST(Actions, HooksCannotReachTheTerminalAndARefusalAlwaysSaysWhy) {
  struct Case {
    const char* name;
    const char* hook;
    std::string shown;  // part of the status line
  };
  const Case cases[] = {
      {"a hook that asks on the terminal", "#!/bin/sh\nread answer </dev/tty\n", "/dev/tty"},
      {"a hook that fails silently", "#!/bin/sh\nexit 1\n", "commit failed (exit status 1)"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    stage_one_change(repo);
    repo.write(".git/hooks/pre-commit", c.hook);
    std::filesystem::permissions(repo.dir() / ".git/hooks/pre-commit",
                                 std::filesystem::perms::owner_all);
    Running app(repo);

    const auto sent = std::chrono::steady_clock::now();
    app.pty.type("cfrom hook\r");
    ASSERT_TRUE(app.until(
        [&](const VScreen& v) { return v.row(kRows - 1).find(c.shown) != std::string::npos; }));
    EXPECT_LT(std::chrono::steady_clock::now() - sent, std::chrono::seconds{2});
    EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
    const VScreen& s = app.pty.screen();
    EXPECT_NE(s.row(0).find("History"), std::string::npos) << s.dump();
    expect_screen_is_git_status(repo, s);
    app.expect_raw();

    // The refused message is back in the next prompt; Esc drops it.
    app.pty.send("c");
    ASSERT_TRUE(app.until(
        [](const VScreen& v) { return v.row(kRows - 1).find("commit: from hook\u258c") == 0; }));
    app.pty.send("\x1b");
    ASSERT_TRUE(
        app.until([&](const VScreen& v) { return v.row(kRows - 1).find("commit: ") != 0; }));
    app.pty.send("c");
    ASSERT_TRUE(
        app.until([](const VScreen& v) { return v.row(kRows - 1).find("commit: \u258c") == 0; }));
    app.pty.send("\x1b");
    ASSERT_TRUE(
        app.until([&](const VScreen& v) { return v.row(kRows - 1).find("commit: ") != 0; }));
    app.quit();
  }
}

// C hands the terminal to git: the editor runs on the main screen in the
// terminal's own modes, then the screen comes back whole with the new
// commit, the selection moved as after a commit from the prompt, and the
// status line saying what was made or why git refused.
TEST(Actions, CapitalCCommitsWithTheEditorOnTheTerminal) {
  const struct {
    const char* name;
    const char* written;  // by the editor into the message file
    std::string status;   // how the status line starts
    const char* commits;
  } cases[] = {
      {"a message written", "from the editor\n\nbody\n", "committed ", "2\n"},
      {"an empty message", "", "Aborting commit due to empty commit message.", "1\n"},
  };
  // git's refusal is on the terminal: the screen comes back after a key.
  const std::string refused = "1\n";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a.txt", "one\n");
    repo.commit("first");
    repo.write("a.txt", "two\n");
    repo.write("b.txt", "bee\n");
    repo.git({"add", "a.txt"});
    testsupport::TempDir tools;
    const auto editor = tools.path() / "editor";
    const auto seen = tools.path() / "seen";
    {
      std::ofstream script(editor);
      script << "#!/bin/sh\n"
             << "stty -a > '" << seen.string() << "'\n"
             << "printf '" << c.written << "' > \"$1\"\n";
    }
    std::filesystem::permissions(editor, std::filesystem::perms::owner_all);
    Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir(), {{"GIT_EDITOR", editor.string()}});
    ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    // The working-tree rows come with the status, which may follow the
    // first frame.
    ASSERT_TRUE(pty.wait_for_text("Staged for commit")) << pty.screen().dump();
    pty.send("j");  // the "Staged for commit" row
    ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return v.cell(1, 2).reverse; }));

    pty.send("C");
    if (c.commits == refused) {
      ASSERT_TRUE(pty.wait_for_text("press any key to return")) << pty.screen().dump();
      pty.send(" ");
    }
    ASSERT_TRUE(pty.wait_for([&](const VScreen& v) {
      return v.alt_screen() && v.row(kRows - 1).rfind(c.status, 0) == 0;
    })) << pty.screen().dump();
    EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), c.commits);
    std::ifstream in(seen);
    const std::string modes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    EXPECT_NE(modes.find(" icanon"), std::string::npos) << "the editor had cooked mode\n" << modes;

    const VScreen& v = pty.screen();
    if (std::string(c.commits) == "2\n") {
      const std::string id = repo.rev("HEAD").substr(0, 8);
      EXPECT_EQ(v.row(kRows - 1).rfind("committed " + id + " from the editor", 0), 0u)
          << v.row(kRows - 1);
      EXPECT_NE(v.row(2).find("from the editor"), std::string::npos) << v.dump();
      // The staged side is gone: the selection is on the "Uncommitted
      // changes" row, the only working-tree row left.
      EXPECT_TRUE(v.cell(1, 1).reverse) << v.dump();
      EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? b.txt\n");
    }
    EXPECT_NE(v.row(0).find("History"), std::string::npos) << v.dump();
    expect_screen_is_git_status(repo, v);
    const termios t = pty.modes();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  }
}

// Ctrl+C while git has the terminal goes to git and its editor, not to
// the program: the commit is abandoned, the program comes back and says why.
TEST(Actions, CtrlCWhileGitHasTheTerminalEndsOnlyTheCommit) {
  Repo repo;
  stage_one_change(repo);
  testsupport::TempDir tools;
  const auto editor = tools.path() / "editor";
  const auto started = tools.path() / "started";
  // No child of the shell between the mark and the sleep: a Ctrl+C while
  // the shell waits for one that then ends normally (touch exiting) leaves
  // the shell going, as a shell does, and the sleep would start after it.
  write_script(editor, ": > '" + started.string() + "'\nexec sleep 30\n");
  Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir(), {{"GIT_EDITOR", editor.string()}});
  ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  pty.send("C");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
  while (!std::filesystem::exists(started) && std::chrono::steady_clock::now() < deadline)
    pty.pump(std::chrono::milliseconds{20});
  ASSERT_TRUE(std::filesystem::exists(started));
  pty.signal_foreground(SIGINT);
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) {
    return v.alt_screen() && v.row(kRows - 1).find(kKeyLine.substr(0, 12)) != 0 &&
           v.row(kRows - 1).find("   tab panes") != std::string::npos;
  })) << pty.screen().dump();
  EXPECT_EQ(pty.screen().row(kRows - 1).rfind("committed", 0), std::string::npos);
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
  pty.send("q");
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
}

// C gives the screen back when git's process ends, whatever it leaves
// behind: a hook's background job or a daemon holding git's standard error,
// an editor that leaves the terminal raw. Quitting then leaves the
// terminal's modes as they were before the program.
TEST(Actions, CapitalCComesBackWhenGitEnds) {
  const struct {
    const char* name;
    const char* hook;    // post-commit lines; $PIDS is a file for the pids it leaves
    const char* editor;  // lines before the message is written
  } cases[] = {
      {"a background job", "sleep 30 &\necho $! >> \"$PIDS\"\n", ""},
      {"a daemon", "setsid sleep 30 &\necho $! >> \"$PIDS\"\n", ""},
      {"an editor that leaves the terminal raw", "", "stty raw -echo\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    stage_one_change(repo);
    testsupport::TempDir tools;
    const auto editor = tools.path() / "editor";
    const auto pids = tools.path() / "pids";
    const auto ended = tools.path() / "ended";
    write_script(editor, std::string(c.editor) + "printf 'made\\n' > \"$1\"\n");
    // The hook's last line is the last thing before git ends.
    write_script(repo.dir() / ".git/hooks/post-commit",
                 std::string(c.hook) + "touch '" + ended.string() + "'\n");
    Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir(),
            {{"GIT_EDITOR", editor.string()}, {"PIDS", pids.string()}});
    ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    ASSERT_TRUE(pty.settle());

    pty.send("C");
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds{10};
    while (!std::filesystem::exists(ended) && std::chrono::steady_clock::now() < deadline)
      pty.pump(std::chrono::milliseconds{10});
    ASSERT_TRUE(std::filesystem::exists(ended)) << pty.screen().dump();
    EXPECT_TRUE(pty.wait_for(
        [](const VScreen& v) {
          return v.alt_screen() && v.row(kRows - 1).rfind("committed ", 0) == 0;
        },
        std::chrono::seconds{1}))
        << pty.screen().dump();
    EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "made\n");
    const termios t = pty.modes();
    EXPECT_FALSE(t.c_lflag & (ICANON | ECHO | ISIG));
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));

    std::ifstream in(pids);
    for (pid_t pid; in >> pid;) ::kill(pid, SIGKILL);
  }
}

// When git refuses on the terminal with words (a hook's output), the main
// screen waits for a key, as a shell would leave them in sight; the key is
// taken by the wait alone (q does not quit), and then the screen comes back
// with the refusal on the status line. A commit made comes back at once.
TEST(Actions, CapitalCWaitsForAKeyAfterARefusalWithWords) {
  Repo repo;
  stage_one_change(repo);
  write_script(repo.dir() / ".git/hooks/pre-commit",
               "echo 'Running linters...'\necho 'lint: 3 problems' >&2\n"
               "echo 'README.md:75: trailing space' >&2\nexit 1\n");
  testsupport::TempDir tools;
  const auto editor = tools.path() / "editor";
  write_script(editor, "printf 'made\\n' > \"$1\"\n");
  Running app(repo, {{"GIT_EDITOR", editor.string()}});
  app.pty.send("C");
  ASSERT_TRUE(app.pty.wait_for([](const VScreen& v) {
    return !v.alt_screen() && v.text(0, 0, kCols).find("Running linters...") == 0 &&
           v.text(0, 2, kCols).find("README.md:75: trailing space") == 0 &&
           v.text(0, 3, kCols).find("press any key to return") == 0;
  })) << app.pty.screen().dump();
  // It stays until a key comes.
  EXPECT_FALSE(app.pty.wait_for([](const VScreen& v) { return v.alt_screen(); },
                                std::chrono::milliseconds{400}));
  app.pty.send("q");
  ASSERT_TRUE(app.until([](const VScreen& v) {
    return v.alt_screen() && v.row(kRows - 1).rfind("README.md:75: trailing space", 0) == 0;
  }));
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "1\n");
  app.expect_raw();
  // o shows all that git wrote, the hook's words too.
  app.pty.send("o");
  ASSERT_TRUE(app.until([](const VScreen& v) {
    return v.contains("Running linters...") && v.contains("lint: 3 problems");
  }));
  app.pty.send("\x1b");
  ASSERT_TRUE(app.until([](const VScreen& v) { return !v.contains("lint: 3 problems"); }));

  // Without the hook the commit is made and the screen is back without a key.
  repo.remove(".git/hooks/pre-commit");
  app.pty.send("C");
  ASSERT_TRUE(app.until([](const VScreen& v) {
    return v.alt_screen() && v.row(kRows - 1).rfind("committed ", 0) == 0;
  }));
  EXPECT_EQ(repo.git({"rev-list", "--count", "HEAD"}), "2\n");
  app.quit();
}

}  // namespace
