// The working tree in a pseudo-terminal: its two rows, their files and
// diffs in the sides' colours, and the idle poll following what other
// programs do to the repository, without ever showing a failure of its own.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "pty.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::Pty;
using testsupport::Repo;
using testsupport::VColor;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";
constexpr int kCols = 100, kRows = 30;
// Where the panes' first items are on a 100 x 30 screen.
constexpr int kHistoryTop = 1, kFilesTop = 16, kFilesLeft = 1, kDiffLeft = 36;
const VColor kOrange = VColor::rgb(255, 166, 87);
const VColor kGreen = VColor::rgb(109, 212, 126);
const VColor kBlue = VColor::rgb(92, 157, 255);
const VColor kPink = VColor::rgb(255, 126, 154);
// The idle poll's interval; a change shows within it and one status run.
constexpr milliseconds kPollInterval{1500};
// Slack for the status run and the drawing on a busy test machine.
constexpr milliseconds kSlack{2500};

// Columns of a text whose characters are all one column wide.
int columns(std::string_view text) {
  int n = 0;
  for (char c : text) n += (static_cast<unsigned char>(c) & 0xC0) != 0x80;
  return n;
}

bool shows(const VScreen& v, int col, int row, std::string_view text) {
  return v.text(col, row, columns(text)) == text;
}

// Both sides changed: on the index a modified file and a rename; in the work
// tree a modified, a deleted and an untracked file.
struct Changed {
  Repo repo;
  Changed() {
    repo.write("a.txt", "a\n");
    repo.write("b.txt", "b\n");
    repo.write("gone.txt", "g\n");
    repo.write("old.txt", "o\n");
    repo.commit("base");
    repo.write("a.txt", "a2\n");
    repo.git({"add", "a.txt"});
    repo.git({"mv", "old.txt", "new name.txt"});
    repo.write("b.txt", "b2\n");
    repo.remove("gone.txt");
    repo.write("new.txt", "n\n");
  }
};

struct Running {
  Pty pty;
  explicit Running(const fs::path& dir) : pty({SELTRA_BIN}, kCols, kRows, dir) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    // The status and the diffs of the first row arrive after the first frame.
    EXPECT_TRUE(pty.settle());
  }
  const VScreen& screen() const { return pty.screen(); }
  bool until(const std::function<bool(const VScreen&)>& done,
             milliseconds timeout = std::chrono::seconds{10}) {
    const bool ok = pty.wait_for(done, timeout) && pty.settle();
    if (!ok) ADD_FAILURE() << "screen:\n" << pty.screen().dump();
    return ok;
  }
  // Reads whatever the program writes for `span`, however little.
  void idle(milliseconds span) {
    const auto end = Clock::now() + span;
    while (Clock::now() < end)
      pty.pump(std::chrono::duration_cast<milliseconds>(end - Clock::now()));
  }
  // The History row (counting from 0) drawn reversed, if any.
  std::optional<int> selected_history_row() const {
    for (int r = 0; r < 14; ++r)
      if (pty.screen().cell(3, kHistoryTop + r).reverse) return r;
    return std::nullopt;
  }
  void quit() {
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
  }
};

TEST(WorkingTree, StartsWithBothRowsTheirFilesAndDiffsInTheSidesColours) {
  Changed c;
  Running app(c.repo.dir());
  const VScreen& s = app.screen();
  EXPECT_TRUE(shows(s, 1, 1, "\u25cb  Uncommitted changes \u2014 3 files")) << s.dump();
  EXPECT_TRUE(shows(s, 1, 2, "\u25cb  Staged for commit \u2014 2 files")) << s.dump();
  EXPECT_TRUE(shows(s, 1, 3, "\u25cf [@main] base")) << s.dump();
  for (int col : {1, 10, 30}) {
    EXPECT_EQ(s.cell(col, 1).fg, kOrange);
    EXPECT_TRUE(s.cell(col, 1).bold);
    EXPECT_TRUE(s.cell(col, 1).reverse);  // the first row is selected at start
    EXPECT_EQ(s.cell(col, 2).fg, kGreen);
    EXPECT_TRUE(s.cell(col, 2).bold);
    EXPECT_FALSE(s.cell(col, 2).reverse);
  }
  // Files: the unstaged side's entries with their glyphs, the first selected.
  const char* unstaged[] = {"~ b.txt", "\u2212 gone.txt", "? new.txt"};
  for (int i = 0; i < 3; ++i) {
    SCOPED_TRACE(unstaged[i]);
    EXPECT_TRUE(shows(s, kFilesLeft, kFilesTop + i, unstaged[i])) << s.dump();
    EXPECT_EQ(s.cell(kFilesLeft, kFilesTop + i).fg, kOrange);
    EXPECT_FALSE(s.cell(kFilesLeft, kFilesTop + i).bold);
    EXPECT_EQ(s.cell(kFilesLeft, kFilesTop + i).reverse, i == 0);
  }
  // Diff: the blocks of the side's files, the header bold in its colour.
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop, "~ b.txt"));
  EXPECT_EQ(s.cell(kDiffLeft, kFilesTop).fg, kOrange);
  EXPECT_TRUE(s.cell(kDiffLeft, kFilesTop).bold);
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop + 1, "@@ -1 +1 @@"));
  EXPECT_EQ(s.cell(kDiffLeft, kFilesTop + 1).fg, kBlue);
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop + 2, "-b "));
  EXPECT_EQ(s.cell(kDiffLeft, kFilesTop + 2).fg, kPink);
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop + 3, "+b2 "));
  EXPECT_EQ(s.cell(kDiffLeft, kFilesTop + 3).fg, kGreen);
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop + 6, "\u2212 gone.txt"));

  // Down: the staged row, its files and diffs in green.
  app.pty.send("j");
  app.until([](const VScreen& v) { return v.cell(3, 2).reverse && !v.cell(3, 1).reverse; });
  app.until([](const VScreen& v) {
    return shows(v, kFilesLeft, kFilesTop, "~ a.txt") &&
           shows(v, kFilesLeft, kFilesTop + 1, "\u2192 old.txt \u2192 new name.txt");
  });
  EXPECT_EQ(s.cell(kFilesLeft, kFilesTop + 1).fg, kGreen);
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop, "~ a.txt"));
  EXPECT_EQ(s.cell(kDiffLeft, kFilesTop).fg, kGreen);
  EXPECT_TRUE(shows(s, kDiffLeft, kFilesTop + 3, "+a2 "));
  app.quit();
}

// Edits and staging in another program show within the poll interval, and
// the selected file stays selected in the Files list.
TEST(WorkingTree, OutsideChangesShowWithinThePollInterval) {
  Changed c;
  Running app(c.repo.dir());
  app.pty.send("\tj");  // Files focused, the second file selected
  app.until([](const VScreen& v) { return v.cell(kFilesLeft, kFilesTop + 1).reverse; });

  auto within_a_poll = [&](const char* what, const std::function<bool(const VScreen&)>& done) {
    SCOPED_TRACE(what);
    const auto start = Clock::now();
    ASSERT_TRUE(app.until(done, kPollInterval + kSlack));
    EXPECT_LT(Clock::now() - start, kPollInterval + kSlack);
  };
  c.repo.write("c.txt", "c\n");  // sorts between b.txt and gone.txt
  within_a_poll("untracked file", [](const VScreen& v) {
    return shows(v, 1, 1, "\u25cb  Uncommitted changes \u2014 4 files") &&
           shows(v, kFilesLeft, kFilesTop + 1, "? c.txt");
  });
  // gone.txt stays selected, one place further down.
  EXPECT_TRUE(app.screen().cell(kFilesLeft, kFilesTop + 2).reverse);
  EXPECT_FALSE(app.screen().cell(kFilesLeft, kFilesTop + 1).reverse);

  c.repo.git({"add", "b.txt"});
  within_a_poll("staged file", [](const VScreen& v) {
    return shows(v, 1, 1, "\u25cb  Uncommitted changes \u2014 3 files") &&
           shows(v, 1, 2, "\u25cb  Staged for commit \u2014 3 files") &&
           shows(v, kFilesLeft, kFilesTop, "? c.txt");
  });
  EXPECT_TRUE(app.screen().cell(kFilesLeft, kFilesTop + 1).reverse);
  app.quit();
}

// A commit made in another program: within a poll the whole view reloads,
// and the commit that was selected is selected again, its files and diff
// shown without a key.
TEST(WorkingTree, OutsideCommitReloadsAndKeepsTheSelectedCommit) {
  Changed c;
  Running app(c.repo.dir());
  app.pty.send("jj");  // the newest commit
  app.until([](const VScreen& v) { return v.cell(3, 3).reverse; });
  ASSERT_TRUE(shows(app.screen(), 0, kRows - 1, "1 commits"));

  c.repo.git({"commit", "-q", "-m", "made elsewhere"});
  app.until(
      [](const VScreen& v) {
        return shows(v, 0, kRows - 1, "2 commits") && v.contains("made") &&
               shows(v, kFilesLeft, kFilesTop, "+ a.txt") &&
               shows(v, kDiffLeft, kFilesTop, "+ a.txt");
      },
      kPollInterval + kSlack);
  const VScreen& s = app.screen();
  EXPECT_TRUE(shows(s, 1, 1, "\u25cb  Uncommitted changes \u2014 3 files")) << s.dump();
  EXPECT_TRUE(shows(s, 1, 2, "\u25cf [@main] made elsewhere")) << s.dump();
  EXPECT_TRUE(shows(s, 1, 3, "\u25cf base")) << s.dump();
  EXPECT_EQ(app.selected_history_row(), 2) << s.dump();  // the third row
  app.quit();
}

// The idle poll's status command starts failing, while a change waits that
// it would show: nothing is written to the terminal, no message appears.
// Once the command works again, the change shows.
TEST(WorkingTree, AFailingStatusCommandChangesNothingAndShowsNothing) {
  struct Case {
    const char* name;
    bool broken_index;  // else a git on PATH that fails
  };
  for (const Case& k : {Case{"broken index", true}, Case{"failing git", false}}) {
    SCOPED_TRACE(k.name);
    Changed c;
    testsupport::TempDir flags;
    const fs::path failing = flags.path() / "failing";
    std::optional<testsupport::GitSpy> spy;
    if (!k.broken_index)
      spy.emplace("if [ -e '" + failing.string() +
                  "' ]; then echo 'fatal: failing on purpose' >&2; exit 128; fi\nexec '" +
                  testsupport::find_on_path("git") + "' \"$@\"");
    Running app(c.repo.dir());
    const fs::path index = c.repo.dir() / ".git/index";
    std::string saved;
    {
      std::ifstream f(index, std::ios::binary);
      saved.assign(std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>());
    }
    app.idle(milliseconds{200});
    const std::string screen = app.screen().dump();
    const std::size_t written = app.pty.output().size();

    if (k.broken_index) {
      std::ofstream(index, std::ios::binary | std::ios::trunc) << "garbage";
    } else {
      std::ofstream(failing) << "";
    }
    app.idle(milliseconds{300});  // a status run already under way ends
    c.repo.write("later.txt", "l\n");
    app.idle(2 * kPollInterval + milliseconds{500});
    EXPECT_EQ(app.pty.output().size(), written);
    EXPECT_TRUE(app.screen().dump() == screen) << "before:\n"
                                               << screen << "after:\n"
                                               << app.screen().dump();

    if (k.broken_index) {
      std::ofstream(index, std::ios::binary | std::ios::trunc) << saved;
    } else {
      fs::remove(failing);
    }
    app.until([](const VScreen& v) { return v.contains("Uncommitted changes \u2014 4 files"); },
              kPollInterval + kSlack);
    EXPECT_TRUE(shows(app.screen(), 0, kRows - 1, "1 commits" + kKeyLine));
    app.quit();
  }
}

// Without a work tree there are no working-tree rows and no key, poll or
// reload runs git.
TEST(WorkingTree, ABareRepositoryRunsNoGit) {
  Repo source;
  source.write("a.txt", "a\n");
  source.commit("first");
  source.write("a.txt", "b\n");
  source.commit("second");
  testsupport::TempDir bare;
  source.git({"clone", "-q", "--bare", source.dir().string(), (bare.path() / "r.git").string()});

  testsupport::GitSpy spy;
  Running app(bare.path() / "r.git");
  const VScreen& s = app.screen();
  EXPECT_TRUE(shows(s, 1, 1, "\u25cf [@main] second")) << s.dump();
  EXPECT_TRUE(shows(s, 0, kRows - 1, "2 commits" + kKeyLine)) << s.dump();
  // Staging, committing, reloading and two idle polls.
  app.pty.send("\ts\x1b[Zjs");
  app.pty.type("cmessage\r");
  app.pty.send("r");
  app.until([](const VScreen& v) { return v.cell(3, 1).reverse; });
  app.idle(2 * kPollInterval + milliseconds{200});
  EXPECT_TRUE(shows(s, 0, kRows - 1, "2 commits" + kKeyLine)) << s.dump();
  app.quit();
  EXPECT_TRUE(spy.runs().empty()) << spy.runs().size() << " runs, the first: "
                                  << testing::PrintToString(spy.runs().front());
}

}  // namespace
