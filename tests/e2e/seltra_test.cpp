// The real program in a pseudo-terminal: start-up, layout, focus, the
// prompt, quitting and signals, with the screen read through libvterm.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <optional>

#include "fixture.hpp"
#include "process.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VCell;
using testsupport::VColor;
using testsupport::VScreen;

const VColor kBlue = VColor::rgb(92, 157, 255);
const VColor kDarkGrey = VColor::indexed(8);
const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

// Three commits; the newest changes two files, the middle one is tagged.
struct History {
  Repo repo;
  History() {
    repo.write("a.txt", "one\n");
    repo.commit("first");
    repo.write("a.txt", "one\ntwo\n");
    repo.commit("second");
    repo.git({"tag", "v1"});
    repo.write("a.txt", "one\ntwo\nthree\n");
    repo.write("b.txt", "bee\n");
    repo.commit("third");
  }
};

struct Running {
  Pty pty;
  Running(const Repo& repo, int cols = 100, int rows = 30, std::vector<std::string> args = {})
      : pty(with_bin(std::move(args)), cols, rows, repo.dir()) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  }
  static std::vector<std::string> with_bin(std::vector<std::string> args) {
    args.insert(args.begin(), SELTRA_BIN);
    return args;
  }
  bool until(const std::function<bool(const VScreen&)>& done) {
    bool ok = pty.wait_for(done);
    if (!ok) ADD_FAILURE() << "screen:\n" << pty.screen().dump();
    return ok;
  }
  // The program ended normally and left the terminal as it found it.
  void expect_restored(const testsupport::Exit& exit, int code) {
    EXPECT_TRUE(exit.exited(code)) << exit;
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
    EXPECT_FALSE(pty.screen().alt_screen());
    EXPECT_TRUE(pty.screen().cursor_visible());
  }
};

TEST(Startup, OutsideARepositoryPrintsOneLineAndLeavesTheTerminalAlone) {
  testsupport::TempDir dir;
  auto outcome = testsupport::run({SELTRA_BIN}, dir.path());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Could not find a git repository in '" + dir.path().string() +
                             "' or in any of its parents\n");

  Pty pty({SELTRA_BIN}, 80, 24, dir.path());
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(1)) << *exit;
  EXPECT_EQ(pty.output(), "Could not find a git repository in '" + dir.path().string() +
                              "' or in any of its parents\r\n");
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
}

TEST(Startup, WithoutATerminalReportsTheFailureAndWritesNothing) {
  History h;
  auto outcome = testsupport::run({SELTRA_BIN}, h.repo.dir());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "failed to initialize terminal: Inappropriate ioctl for device\n");
}

// Standard output that is no terminal fails like a missing terminal, before
// anything is written to it.
TEST(Startup, OutputThatIsNoTerminalIsRefused) {
  History h;
  testsupport::TempDir out;
  const std::string file = (out.path() / "screen").string();
  const std::string dir = h.repo.dir().string();
  Pty pty(
      [&] {
        const int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        if (fd < 0 || ::dup2(fd, 1) < 0 || ::chdir(dir.c_str()) != 0) return 126;
        ::execl(SELTRA_BIN, SELTRA_BIN, static_cast<char*>(nullptr));
        return 127;
      },
      80, 24);
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(1)) << *exit;
  EXPECT_EQ(pty.output(), "failed to initialize terminal: Inappropriate ioctl for device\r\n");
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  EXPECT_EQ(std::filesystem::file_size(file), 0u);
}

// A directory name (or argument) holding control sequences reaches standard
// error as visible pictures, its final line feed kept.
TEST(Startup, ErrorTextsAreNeutralised) {
  testsupport::TempDir dir;
  const std::string name = "evil\x1b]52;c;aGk=\x07\x1b[2J\x9b\xff";
  std::filesystem::create_directory(dir.path() / name);
  auto outcome = testsupport::run({SELTRA_BIN}, dir.path() / name);
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "Could not find a git repository in '" + dir.path().string() +
                             "/evil\u241b]52;c;aGk=\u2407\u241b[2J\ufffd\ufffd' or in any of its "
                             "parents\n");
  std::filesystem::create_directory(dir.path() / "\x1b[31mred");
  outcome = testsupport::run({SELTRA_BIN, "\x1b[31mred"}, dir.path());
  EXPECT_EQ(outcome.status, 1);
  EXPECT_EQ(outcome.err.find('\x1b'), std::string::npos) << outcome.err;
  EXPECT_NE(outcome.err.find("\u241b[31mred"), std::string::npos) << outcome.err;
}

// A terminal that cannot move the cursor is refused with one line on
// standard error, before the terminal is touched.
TEST(Startup, ADumbTerminalIsRefused) {
  History h;
  for (const char* term : {"dumb", "no-such-terminal-here", "xterm-nonexistent"}) {
    SCOPED_TRACE(term);
    Pty pty({SELTRA_BIN}, 80, 24, h.repo.dir(), {{"TERM", term}});
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(1)) << *exit;
    const std::string& out = pty.output();
    EXPECT_NE(out.find(std::string("TERM=") + term), std::string::npos) << out;
    EXPECT_EQ(out.find('\n'), out.size() - 1) << out;
    EXPECT_EQ(out.find('\x1b'), std::string::npos) << out;
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  }
}

// NO_COLOR: not one colour is written; the focused pane has a bold border
// and the selection is reverse video.
TEST(Screen, NoColorShowsTheFocusInBold) {
  History h;
  Pty pty({SELTRA_BIN}, 100, 30, h.repo.dir(), {{"NO_COLOR", ""}});
  ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  auto focused = [](int pane) {
    return [pane](const VScreen& v) {
      const VCell c[] = {v.cell(0, 0), v.cell(0, 15), v.cell(35, 15)};
      for (int i = 0; i < 3; ++i)
        if (c[i].bold != (i == pane) || !(c[i].fg == VColor::none())) return false;
      return v.cell(3, 1).reverse;
    };
  };
  EXPECT_TRUE(pty.wait_for(focused(0))) << pty.screen().dump();
  pty.send("\t");
  EXPECT_TRUE(pty.wait_for(focused(1))) << pty.screen().dump();
  // Every SGR sequence sets only reset, bold and reverse video.
  const std::string& out = pty.output();
  for (std::size_t at = out.find("\x1b["); at != std::string::npos;
       at = out.find("\x1b[", at + 1)) {
    const std::size_t final = out.find_first_not_of("0123456789;?", at + 2);
    if (final == std::string::npos || out[final] != 'm') continue;
    const std::string params = out.substr(at + 2, final - at - 2);
    EXPECT_EQ(params.find_first_not_of("017;"), std::string::npos) << params;
  }
  pty.send("q");
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

TEST(Screen, PanesAtTwoSizes) {
  History h;
  Running app(h.repo);
  // The selected commit's files and diffs come beside the first frames.
  app.until([](const VScreen& v) {
    return v.text(1, 16, 7) == "~ a.txt" && v.text(36, 16, 7) == "~ a.txt";
  });
  const VScreen& s = app.pty.screen();
  EXPECT_EQ(s.cell(0, 0).text, "\u250c");
  EXPECT_EQ(s.text(1, 0, 7), "History");
  EXPECT_EQ(s.cell(0, 0).fg, kBlue);
  EXPECT_EQ(s.cell(0, 14).text, "\u2514");
  EXPECT_EQ(s.cell(0, 15).text, "\u250c");
  EXPECT_EQ(s.text(1, 15, 5), "Files");
  EXPECT_EQ(s.cell(0, 15).fg, kDarkGrey);
  EXPECT_EQ(s.cell(34, 15).text, "\u2510");
  EXPECT_EQ(s.cell(35, 15).text, "\u250c");
  EXPECT_EQ(s.text(36, 15, 4), "Diff");
  EXPECT_EQ(s.cell(99, 28).text, "\u2518");
  EXPECT_EQ(s.text(0, 29, 9 + static_cast<int>(kKeyLine.size()) - 4), "3 commits" + kKeyLine);
  EXPECT_EQ(s.cell(0, 29).fg, VColor::none());
  EXPECT_EQ(s.cell(12, 29).fg, kDarkGrey);
  // The newest commit is selected (reversed) and its files and diffs shown.
  EXPECT_TRUE(s.cell(3, 1).reverse);
  EXPECT_FALSE(s.cell(3, 2).reverse);
  EXPECT_EQ(s.text(1, 16, 7), "~ a.txt");
  EXPECT_EQ(s.text(36, 16, 7), "~ a.txt");

  app.pty.resize(80, 24);
  app.until([](const VScreen& v) {
    return v.cell(0, 11).text == "\u2514" && v.cell(0, 12).text == "\u250c" &&
           v.cell(27, 12).text == "\u2510" && v.cell(79, 22).text == "\u2518" &&
           v.text(0, 23, 9) == "3 commits";
  });
}

TEST(Screen, TabAndBackTabMoveTheFocusColour) {
  History h;
  Running app(h.repo);
  auto focused = [](int pane) {
    return [pane](const VScreen& v) {
      const VColor c[] = {v.cell(0, 0).fg, v.cell(0, 15).fg, v.cell(35, 15).fg};
      for (int i = 0; i < 3; ++i)
        if (!(c[i] == (i == pane ? VColor::rgb(92, 157, 255) : VColor::indexed(8)))) return false;
      return true;
    };
  };
  app.pty.send("\t");
  app.until(focused(1));
  app.pty.send("\t");
  app.until(focused(2));
  app.pty.send("\t");
  app.until(focused(0));
  app.pty.send("\x1b[Z");
  app.until(focused(2));
}

TEST(Screen, PromptKeys) {
  History h;
  Running app(h.repo);
  app.pty.send("c");
  app.until([](const VScreen& v) { return v.text(0, 29, 9) == "commit: \u258c"; });
  EXPECT_EQ(app.pty.screen().cell(0, 29).fg, VColor::rgb(255, 209, 84));
  app.pty.send("q\x03");  // q and Ctrl+C are letters here
  app.until([](const VScreen& v) { return v.text(0, 29, 11) == "commit: qc\u258c"; });
  app.pty.send("\x7f");
  app.until([](const VScreen& v) { return v.text(0, 29, 10) == "commit: q\u258c"; });
  app.pty.send("\x1b");  // a lone Esc closes the prompt
  app.until([](const VScreen& v) { return v.text(0, 29, 9) == "3 commits"; });

  app.pty.type("c   \r");  // blank: closes, commits nothing
  app.until([](const VScreen& v) { return v.text(0, 29, 9) == "3 commits"; });
  EXPECT_EQ(h.repo.git({"rev-list", "--count", "HEAD"}), "3\n");
  app.pty.send("q");
  auto exit = app.pty.wait_exit();
  ASSERT_TRUE(exit);
  app.expect_restored(*exit, 0);
}

TEST(Screen, QuitKeysRestoreTheTerminal) {
  History h;
  for (const char* keys : {"q", "\x1b", "\x03", "\x1bq"}) {
    SCOPED_TRACE(testing::PrintToString(std::string(keys)));
    Running app(h.repo);
    app.pty.send(keys);
    auto exit = app.pty.wait_exit();
    ASSERT_TRUE(exit);
    app.expect_restored(*exit, 0);
  }
}

TEST(Screen, SigtermRestoresTheTerminalAndEndsByTheSignal) {
  History h;
  Running app(h.repo);
  app.pty.signal(SIGTERM);
  auto exit = app.pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->killed_by(SIGTERM)) << *exit;
  EXPECT_TRUE(testsupport::same_modes(app.pty.initial_modes(), app.pty.modes()));
  EXPECT_FALSE(app.pty.screen().alt_screen());
  EXPECT_TRUE(app.pty.screen().cursor_visible());
}

TEST(Screen, MovingThroughCommitsAndFiles) {
  History h;
  Running app(h.repo);
  const VScreen& s = app.pty.screen();
  // Files: a.txt then b.txt; Diff starts with a.txt's block.
  EXPECT_EQ(s.text(1, 17, 7), "+ b.txt");
  app.pty.send("\tj");  // Files focus, next file: the Diff pane jumps to b.txt
  app.until([](const VScreen& v) { return v.text(36, 16, 7) == "+ b.txt"; });
  EXPECT_TRUE(s.cell(2, 17).reverse);
  EXPECT_FALSE(s.cell(2, 16).reverse);

  app.pty.send("\x1b[Zj");  // back to History, down one commit
  app.until([](const VScreen& v) { return v.cell(3, 2).reverse && !v.cell(3, 1).reverse; });
  app.until(
      [](const VScreen& v) { return v.text(1, 16, 7) == "~ a.txt" && v.text(1, 17, 3) == "   "; });
  EXPECT_EQ(s.text(36, 17, 17), "@@ -1,1 +1,2 @@  ");
  app.pty.send("jj");  // down past the last row: stays on the root commit
  app.until([](const VScreen& v) { return v.cell(3, 3).reverse; });
  EXPECT_EQ(s.text(36, 16, 7), "+ a.txt");
  app.pty.send("r");
  app.until([](const VScreen& v) { return v.cell(3, 1).reverse && !v.cell(3, 3).reverse; });
}

// Ctrl+Z outside the prompt stops seltra as SIGTSTP from the terminal does:
// the terminal restored while stopped, the screen back on SIGCONT. In the
// prompt it is the letter z.
TEST(Screen, CtrlZSuspendsOutsideThePrompt) {
  History h;
  const std::string dir = h.repo.dir().string();
  Pty pty(
      [&] {
        return testsupport::as_job([&] {
          if (::chdir(dir.c_str()) != 0) return 126;
          ::execl(SELTRA_BIN, SELTRA_BIN, static_cast<char*>(nullptr));
          return 127;
        });
      },
      100, 30);
  ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  pty.send("\x1a");
  ASSERT_TRUE(pty.wait_foreground_stopped());
  EXPECT_FALSE(pty.screen().alt_screen());
  EXPECT_TRUE(pty.screen().cursor_visible());
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));

  pty.signal_foreground(SIGCONT);
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return v.alt_screen() && v.contains(kKeyLine); }))
      << pty.screen().dump();
  pty.send("c\x1a");
  EXPECT_TRUE(pty.wait_for_text("commit: z\u258c")) << pty.screen().dump();
  pty.send("\x1b");  // alone: closes the prompt
  EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  pty.send("q");
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  EXPECT_FALSE(pty.screen().alt_screen());
}

// A multi-line paste with command letters, outside the prompt and inside it:
// nothing is staged, committed or quit, and the prompt keeps only what was
// typed.
TEST(Screen, PastedTextDoesNothing) {
  History h;
  h.repo.write("a.txt", "changed\n");
  Running app(h.repo);
  const std::string paste = "\x1b[200~fix the thing\rs\nc\rsq\x03\x1a\r\x1b[201~";
  app.pty.send(paste);
  app.pty.send("\t");  // a key after the paste: Files focused
  app.until([](const VScreen& v) { return v.cell(0, 15).fg == kBlue; });
  app.pty.send("c");
  app.until([](const VScreen& v) { return v.text(0, 29, 9) == "commit: \u258c"; });
  app.pty.send("x" + paste + "y");
  app.until([](const VScreen& v) { return v.text(0, 29, 11) == "commit: xy\u258c"; });
  app.pty.send("\x1b");
  app.until([](const VScreen& v) { return v.contains(kKeyLine); });
  app.pty.send("q");
  auto exit = app.pty.wait_exit();
  ASSERT_TRUE(exit);
  app.expect_restored(*exit, 0);
  EXPECT_EQ(h.repo.git({"rev-list", "--count", "HEAD"}), "3\n");
  EXPECT_EQ(h.repo.git({"diff", "--cached", "--name-only"}), "");
  EXPECT_EQ(h.repo.git({"status", "--porcelain"}), " M a.txt\n");
}

// Without the paste markers, input that comes in one burst with several
// characters and a line break is a paste all the same: outside the prompt
// and inside it, nothing is staged, committed or quit. The same characters
// typed by hand, 20 ms apart, act as keys.
TEST(Screen, UnmarkedPastesDoNothingWhileTheSameKeysTypedAct) {
  const struct {
    const char* name;
    bool in_prompt;
    bool typed;
    std::string keys;
    const char* commits;  // afterwards
    const char* staged;
  } cases[] = {
      {"pasted outside the prompt", false, false, "xxxxxx\nsq", "3\n", "a.txt\n"},
      {"typed outside the prompt", false, true, "xxxxxx\nsq", "3\n", "a.txt\nb.txt\n"},
      {"pasted into the prompt", true, false, "fix: one\nsq", "3\n", "a.txt\n"},
      {"typed into the prompt", true, true, "fix: one\nsq", "4\n", "b.txt\n"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    History h;
    h.repo.write("a.txt", "staged\n");
    h.repo.git({"add", "a.txt"});
    h.repo.write("b.txt", "not staged\n");
    Running app(h.repo);
    if (c.in_prompt) {
      app.pty.send("c");
      ASSERT_TRUE(app.until([](const VScreen& v) { return v.text(0, 29, 9) == "commit: \u258c"; }));
    }
    if (c.typed) {
      // A commit runs in the background, and an action key typed before it
      // ends only says "busy": the rest is typed once the screen is still.
      const std::size_t enter = c.keys.find('\n') + 1;
      app.pty.type(c.keys.substr(0, enter));
      ASSERT_TRUE(app.pty.settle());
      app.pty.type(c.keys.substr(enter));
      // The typed q quits.
      auto exit = app.pty.wait_exit();
      ASSERT_TRUE(exit);
      EXPECT_TRUE(exit->exited(0)) << *exit;
      EXPECT_TRUE(testsupport::same_modes(app.pty.initial_modes(), app.pty.modes()));
      EXPECT_FALSE(app.pty.screen().alt_screen());
    } else {
      app.pty.send(c.keys);
      EXPECT_FALSE(app.pty.wait_exit(std::chrono::milliseconds{500})) << "the pasted q quit";
      if (c.in_prompt) {
        EXPECT_EQ(app.pty.screen().text(0, 29, 9), "commit: \u258c");
        app.pty.send("\x1b");
        ASSERT_TRUE(app.until([](const VScreen& v) { return v.contains(kKeyLine); }));
      }
      app.pty.send("q");
      auto exit = app.pty.wait_exit();
      ASSERT_TRUE(exit);
      app.expect_restored(*exit, 0);
    }
    EXPECT_EQ(h.repo.git({"rev-list", "--count", "HEAD"}), c.commits);
    EXPECT_EQ(h.repo.git({"diff", "--cached", "--name-only"}), c.staged);
  }
}

}  // namespace

namespace {

// `count` commits in a line, "commit 1" the oldest, each a minute after the
// one before.
void import_line(const Repo& repo, int count) {
  std::string stream;
  for (int i = 1; i <= count; ++i) {
    const std::string message = "commit " + std::to_string(i) + "\n";
    stream += "commit refs/heads/main\nmark :" + std::to_string(i) +
              "\ncommitter Cy <cy@example.com> " + std::to_string(1700000000 + 60 * i) +
              " +0000\ndata " + std::to_string(message.size()) + "\n" + message;
    if (i > 1) stream += "from :" + std::to_string(i - 1) + "\n";
    stream += "\n";
  }
  const auto imported =
      testsupport::run({"git", "-C", repo.dir().string(), "fast-import", "--quiet"}, {}, stream);
  ASSERT_EQ(imported.status, 0) << imported.err;
}

// The History is shown while it loads: the walk of a test build slowed down
// to 8 commits every 40 ms takes seconds over 400 commits, and the first
// rows, the selection of the first and the answers to keys all come before
// it ends. Once the user moved, the selection stays where they put it.
TEST(Loading, RowsAndKeysComeBeforeTheWalkEnds) {
  Repo repo;
  import_line(repo, 400);
  if (::testing::Test::HasFatalFailure()) return;
  repo.git({"checkout", "-q", "-f", "main"});
  Pty pty({SELTRA_HOOKED_BIN}, 100, 30, repo.dir(), {{"SELTRA_TEST_SLOW_WALK", "40"}});
  auto loading = [](const VScreen& v) { return v.text(0, 29, 9) == "loading\u2026 "; };
  ASSERT_TRUE(pty.wait_for([&](const VScreen& v) {
    return loading(v) && v.row(1).find("commit 400") != std::string::npos;
  })) << pty.screen().dump();
  EXPECT_TRUE(pty.screen().cell(3, 1).reverse);
  EXPECT_NE(pty.screen().row(2).find("commit 399"), std::string::npos);

  pty.send("j");
  ASSERT_TRUE(pty.wait_for([&](const VScreen& v) {
    return v.cell(3, 2).reverse && !v.cell(3, 1).reverse;
  })) << pty.screen().dump();
  EXPECT_TRUE(loading(pty.screen())) << "the walk ended before the key was answered";

  ASSERT_TRUE(pty.wait_for_text("400 commits" + kKeyLine, std::chrono::seconds{60}))
      << pty.screen().dump();
  EXPECT_TRUE(pty.screen().cell(3, 2).reverse);
  EXPECT_FALSE(pty.screen().cell(3, 1).reverse);
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

// The History pane's row that shows the commit `summary`, if any.
std::optional<int> history_row(const VScreen& v, const std::string& summary) {
  for (int r = 1; r < 14; ++r)
    if (v.row(r).find(" " + summary + "  ") != std::string::npos) return r;
  return std::nullopt;
}

bool none_selected(const VScreen& v) {
  for (int r = 1; r < 14; ++r)
    if (v.cell(3, r).reverse) return false;
  return true;
}

// After a commit made in the prompt, and after one made by another program,
// the History is loaded again in slices too: a key is answered before the
// slowed walk ends; then a commit that was selected is selected again
// (listed last here), git's words stay on the status line, and after the
// outside commit the count is shown and that commit is selected again too.
TEST(Loading, ReloadsAfterCommitsAnswerKeysBeforeTheWalkEnds) {
  Repo repo;
  import_line(repo, 400);
  if (::testing::Test::HasFatalFailure()) return;
  repo.git({"checkout", "-q", "-f", "main"});
  repo.write("x.txt", "x\n");
  repo.git({"add", "x.txt"});
  Pty pty({SELTRA_HOOKED_BIN}, 100, 30, repo.dir(), {{"SELTRA_TEST_SLOW_WALK", "80"}});
  ASSERT_TRUE(pty.wait_for_text("400 commits" + kKeyLine, std::chrono::seconds{60}))
      << pty.screen().dump();
  auto oldest_selected = [](const VScreen& v) {
    const auto row = history_row(v, "commit 1");
    return row && v.cell(3, *row).reverse;
  };
  pty.send("G");
  ASSERT_TRUE(pty.wait_for(oldest_selected)) << pty.screen().dump();

  auto committed = [](const VScreen& v) { return v.row(29).rfind("[main ", 0) == 0; };
  pty.type("cmsg\r");
  ASSERT_TRUE(pty.wait_for(committed)) << pty.screen().dump();
  pty.send("\t");
  // What the screen showed when the key was answered.
  struct Answered {
    bool none_selected, committed, loading;
    std::optional<int> top;
    std::string dump;
  };
  std::optional<Answered> answered;
  auto focus_on = [&](int col) {
    return [&answered, col](const VScreen& v) {
      if (!(v.cell(col, 15).fg == kBlue)) return false;
      answered = Answered{none_selected(v), v.row(29).rfind("[main ", 0) == 0,
                          v.text(0, 29, 9) == "loading\u2026 ", history_row(v, "msg"), v.dump()};
      return true;
    };
  };
  ASSERT_TRUE(pty.wait_for(focus_on(0))) << pty.screen().dump();
  // Still looking for the selected commit, and git's words not replaced by
  // a count.
  EXPECT_TRUE(answered->none_selected) << "the walk ended before the key was answered\n"
                                       << answered->dump;
  EXPECT_TRUE(answered->committed) << answered->dump;
  EXPECT_EQ(answered->top, 1) << answered->dump;

  ASSERT_TRUE(pty.wait_for(oldest_selected, std::chrono::seconds{60})) << pty.screen().dump();
  EXPECT_TRUE(committed(pty.screen())) << pty.screen().dump();
  EXPECT_NE(pty.screen().row(29).find(" msg" + kKeyLine), std::string::npos);

  // Another program commits: the idle poll loads the History again.
  repo.git({"commit", "-q", "--allow-empty", "-m", "outside"});
  auto loading = [](const VScreen& v) { return v.text(0, 29, 9) == "loading\u2026 "; };
  ASSERT_TRUE(pty.wait_for(loading, std::chrono::seconds{20})) << pty.screen().dump();
  pty.send("\t");
  ASSERT_TRUE(pty.wait_for(focus_on(35))) << pty.screen().dump();
  EXPECT_TRUE(answered->loading) << "the walk ended before the key was answered\n"
                                 << answered->dump;
  ASSERT_TRUE(pty.wait_for_text("402 commits" + kKeyLine, std::chrono::seconds{60}))
      << pty.screen().dump();
  ASSERT_TRUE(pty.wait_for(oldest_selected)) << pty.screen().dump();
  pty.send("\tg");  // the History focused again, and its first row
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) {
    return history_row(v, "outside") == 1 && v.cell(3, 1).reverse;
  })) << pty.screen().dump();
  pty.send("q");
  const auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

}  // namespace
