// git in the background: while a slow git runs (a stand-in on PATH that
// sleeps before the real one), keys that move are answered, its result lands
// on the selection the user is on by then, a second action is refused with
// "busy", and quitting leaves a commit to finish.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <optional>
#include <string>
#include <thread>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "pty.hpp"

namespace {

namespace fs = std::filesystem;
using std::chrono::milliseconds;
using testsupport::GitSpy;
using testsupport::Pty;
using testsupport::Repo;
using testsupport::shell_quoted;
using testsupport::TempDir;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";
constexpr int kCols = 100, kRows = 30;
constexpr int kHistoryTop = 1, kFilesTop = 16, kFilesWidth = 33;

// Longer than any key takes to be answered on a loaded machine, so that a
// key answered before the sleep ends was answered while git ran.
constexpr int kSleepSeconds = 4;

// A git that sleeps before the real one when the control folder holds
// "slow-COMMAND" for its command; while it sleeps, "running" holds its
// process id.
class SlowGit {
 public:
  SlowGit()
      : real_(testsupport::find_on_path("git")),
        spy_(
            "for a in \"$@\"; do case \"$a\" in status|diff|add|reset|commit)\n"
            "  if [ -e " +
            shell_quoted((ctrl_.path() / "slow-").string()) +
            "\"$a\" ]; then\n"
            "    echo $$ > " +
            shell_quoted(running().string()) + "; sleep " + std::to_string(kSleepSeconds) +
            "; rm -f " + shell_quoted(running().string()) +
            "\n"
            "  fi; break;; esac; done\n"
            "exec " +
            shell_quoted(real_) + " \"$@\"") {}

  void slow(const std::string& command) { std::ofstream(ctrl_.path() / ("slow-" + command)); }
  // True while a sleeping one is alive (a diff nobody wants any more is
  // killed before it can clear the mark).
  bool sleeping() const {
    std::ifstream f(running());
    pid_t pid = 0;
    return f >> pid && pid > 0 && ::kill(pid, 0) == 0;
  }
  fs::path running() const { return ctrl_.path() / "running"; }

 private:
  TempDir ctrl_;
  std::string real_;
  GitSpy spy_;
};

// Two commits, two files changed and one staged. The History's rows:
// 0 "Uncommitted changes" (a.txt, b.txt), 1 "Staged for commit"
// (staged.txt), 2 "second" (adds c.txt), 3 "first".
void fill(Repo& repo) {
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "bee\n");
  repo.commit("first");
  repo.write("c.txt", "sea\n");
  repo.commit("second");
  repo.write("a.txt", "two\n");
  repo.write("b.txt", "bee bee\n");
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
}

std::optional<int> selected_row(const VScreen& v) {
  for (int r = 0; r < 14; ++r)
    if (v.cell(3, kHistoryTop + r).reverse) return r;
  return std::nullopt;
}

std::string files_item(const VScreen& v, int i) {
  std::string s = v.text(1, kFilesTop + i, kFilesWidth);
  while (!s.empty() && s.back() == ' ') s.pop_back();
  return s;
}

std::string status_line(const VScreen& v) {
  return v.row(kRows - 1);
}

struct Case {
  const char* name;
  const char* slow;     // the git command that sleeps
  const char* before;   // keys before it is made slow
  const char* trigger;  // keys that start it
  const char* second;   // an action key pressed while it runs ("" for none)
  int moved_to;         // the row that Down selects while it runs
  // The screen and the repository once everything has arrived.
  std::function<void(Repo&, const VScreen&)> after;
};

TEST(Background, KeysAreAnsweredWhileGitSleepsAndLateResultsLandRight) {
  const Case cases[] = {
      {"a status read for a working-tree row", "status", "jj", "k", "", 2,
       [](Repo&, const VScreen& v) {
         // The commit's file, not the staged row's entries.
         EXPECT_EQ(files_item(v, 0), "+ c.txt") << v.dump();
       }},
      {"its diffs", "diff", "jj", "k", "", 2,
       [](Repo&, const VScreen& v) {
         EXPECT_EQ(files_item(v, 0), "+ c.txt") << v.dump();
         EXPECT_EQ(v.row(kFilesTop).find("staged"), std::string::npos) << v.dump();
       }},
      {"staging", "add", "", "s", "s", 1,
       [](Repo& repo, const VScreen& v) {
         EXPECT_EQ(status_line(v).find("staged a.txt"), 0u) << v.dump();
         EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "M  a.txt\n M b.txt\nA  staged.txt\n");
         // Down went to the staged row, which now lists a.txt too.
         EXPECT_EQ(files_item(v, 0), "~ a.txt") << v.dump();
         EXPECT_EQ(files_item(v, 1), "+ staged.txt") << v.dump();
       }},
      {"a commit", "commit", "", "cmsg\r", "r", 1,
       [](Repo& repo, const VScreen& v) {
         EXPECT_EQ(repo.git({"log", "-1", "--format=%s"}), "msg\n");
         EXPECT_EQ(status_line(v).find("[main "), 0u) << v.dump();
         // The staged row went with the commit: the selection moved to the
         // row that is left, and the new commit is on top of the History.
         EXPECT_EQ(selected_row(v), 0) << v.dump();
         EXPECT_NE(v.row(kHistoryTop + 1).find("msg"), std::string::npos) << v.dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    fill(repo);
    SlowGit git;
    Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
    ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    ASSERT_TRUE(pty.settle());
    pty.type(c.before);
    ASSERT_TRUE(pty.settle());

    git.slow(c.slow);
    pty.type(c.trigger);
    ASSERT_TRUE(pty.wait_for([&](const VScreen&) { return git.sleeping(); }));
    const auto slept = std::chrono::steady_clock::now();
    if (std::string(c.slow) == "commit") {
      ASSERT_TRUE(pty.wait_for_text("committing\u2026")) << pty.screen().dump();
      EXPECT_TRUE(git.sleeping());
    }
    if (*c.second) {
      pty.send(c.second);
      ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return status_line(v).find("busy") == 0; }))
          << pty.screen().dump();
      EXPECT_TRUE(git.sleeping()) << "busy was said after git had ended";
    }
    pty.send("j");
    ASSERT_TRUE(pty.wait_for([&](const VScreen& v) { return selected_row(v) == c.moved_to; }))
        << pty.screen().dump();
    // Answered before git would have ended (a diff is stopped instead).
    EXPECT_LT(std::chrono::steady_clock::now() - slept, std::chrono::seconds{kSleepSeconds})
        << "the move waited for git";

    ASSERT_TRUE(pty.wait_for([&](const VScreen&) { return !git.sleeping(); },
                             std::chrono::seconds{kSleepSeconds + 10}));
    ASSERT_TRUE(pty.settle());
    if (std::string(c.slow) != "commit") {
      EXPECT_EQ(selected_row(pty.screen()), c.moved_to);
    }
    c.after(repo, pty.screen());
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
  }
}

// The status of the first load is read beside the loop too: the History is
// drawn before a slow status ends, and the working-tree rows it brings take
// the selection, the first row's, since the user has not moved.
TEST(Background, TheHistoryComesBeforeASlowFirstStatusWhoseRowsTakeTheSelection) {
  Repo repo;
  fill(repo);
  SlowGit git;
  git.slow("status");
  Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) {
    return v.row(kHistoryTop).find("second") != std::string::npos && selected_row(v) == 0;
  })) << pty.screen().dump();
  EXPECT_TRUE(git.sleeping()) << "the first frame waited for the status";

  ASSERT_TRUE(pty.wait_for(
      [](const VScreen& v) {
        return v.row(kHistoryTop).find("Uncommitted changes") != std::string::npos;
      },
      std::chrono::seconds{kSleepSeconds + 10}))
      << pty.screen().dump();
  ASSERT_TRUE(pty.settle());
  const VScreen& v = pty.screen();
  EXPECT_EQ(selected_row(v), 0) << v.dump();
  EXPECT_EQ(files_item(v, 0), "~ a.txt") << v.dump();
  EXPECT_EQ(files_item(v, 1), "~ b.txt") << v.dump();
  EXPECT_EQ(status_line(v).find("2 commits" + kKeyLine), 0u) << v.dump();
  pty.send("q");
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}

TEST(Background, QuitDuringACommitRestoresTheTerminalAtOnceAndTheCommitIsMade) {
  Repo repo;
  fill(repo);
  SlowGit git;
  // Run as a shell runs it, as a job that the shell outlives: the shell
  // takes the terminal back when the job ends, so the hang-up at the end of
  // the session does not reach what the job left running.
  const std::string dir = repo.dir().string();
  Pty pty(
      [&] {
        const int status = testsupport::as_job([&] {
          if (::chdir(dir.c_str()) != 0) return 126;
          ::execl(SELTRA_BIN, SELTRA_BIN, static_cast<char*>(nullptr));
          return 127;
        });
        sigset_t ttou;
        sigemptyset(&ttou);
        sigaddset(&ttou, SIGTTOU);
        ::sigprocmask(SIG_BLOCK, &ttou, nullptr);
        ::tcsetpgrp(0, ::getpgrp());
        return status;
      },
      kCols, kRows);
  ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  ASSERT_TRUE(pty.settle());
  git.slow("commit");
  pty.type("cmsg\r");
  ASSERT_TRUE(pty.wait_for_text("committing\u2026")) << pty.screen().dump();
  ASSERT_TRUE(git.sleeping());

  pty.send("q");
  auto exit = pty.wait_exit(std::chrono::seconds{kSleepSeconds - 1});
  ASSERT_TRUE(exit) << "quitting waited for git";
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_TRUE(git.sleeping());
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  EXPECT_FALSE(pty.screen().alt_screen());

  // git goes on alone and makes the commit.
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{kSleepSeconds + 20};
  std::string subject;
  while (std::chrono::steady_clock::now() < end) {
    subject = repo.git({"log", "-1", "--format=%s"});
    if (subject == "msg\n") break;
    std::this_thread::sleep_for(milliseconds{100});
  }
  EXPECT_EQ(subject, "msg\n");
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), " M a.txt\n M b.txt\n");
}

}  // namespace

// r's status, when it comes after the History is listed, brings rows that
// were not there before (a file staged by another program since the last
// poll): they go above the first commit, and the first row, now theirs, is
// selected, since the user has not moved.
TEST(Background, AReloadsLateStatusTakesTheFirstRow) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  repo.write("b.txt", "bee\n");
  repo.commit("second");
  SlowGit git;
  Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
  ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  ASSERT_TRUE(pty.settle());
  repo.write("staged.txt", "staged\n");
  repo.git({"add", "staged.txt"});
  git.slow("status");
  pty.send("r");
  // The commits are listed while the status sleeps, the newest selected.
  ASSERT_TRUE(pty.wait_for([&](const VScreen& v) {
    return git.sleeping() && v.row(kHistoryTop).find("second") != std::string::npos &&
           selected_row(v) == 0;
  })) << pty.screen().dump();
  ASSERT_TRUE(pty.wait_for(
      [](const VScreen& v) {
        return v.row(kHistoryTop).find("Staged for commit") != std::string::npos;
      },
      std::chrono::seconds{kSleepSeconds + 10}))
      << pty.screen().dump();
  ASSERT_TRUE(pty.settle());
  EXPECT_EQ(selected_row(pty.screen()), 0) << pty.screen().dump();
  EXPECT_EQ(files_item(pty.screen(), 0), "+ staged.txt") << pty.screen().dump();
  pty.send("q");
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(0)) << *exit;
}
