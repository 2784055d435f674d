// git children that misbehave: one that lingers after its output, one whose
// pipe a process it started keeps open, one that never ends, one that dies
// by a signal. None of them holds the screen: q quits within a second with
// the terminal as it was, no process of the run is left behind, and the
// index is what git itself leaves in a twin repository after the same steps.

#include <gtest/gtest.h>
#include <signal.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "process.hpp"
#include "pty.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::GitSpy;
using testsupport::Pty;
using testsupport::Repo;
using testsupport::shell_quoted;
using testsupport::TempDir;
using testsupport::VScreen;

constexpr int kCols = 100, kRows = 30;
const std::string kKeyLine = "q quit";

// A git on PATH that notes the process id of every run (its process
// group's: each runs in a session of its own) and misbehaves for a command
// as the control folder's file "mode-COMMAND" says: "linger" runs git, then
// stays 30 s; "hold" runs git and leaves a process behind that holds its
// standard output; "never" never ends; "signal" is killed by SIGKILL.
class HostileGit {
 public:
  HostileGit()
      : spy_(
            "for a in \"$@\"; do case \"$a\" in\n"
            "  status|diff|add|reset|apply|commit|switch) cmd=$a; break;;\n"
            "esac; done\n"
            "echo $$ >> " +
            shell_quoted(pids().string()) +
            "\n"
            "mode=$(cat " +
            shell_quoted(ctrl_.path().string()) +
            "/mode-\"$cmd\" 2>/dev/null)\n"
            "real=" +
            shell_quoted(testsupport::find_on_path("git")) +
            "\n"
            "case \"$mode\" in\n"
            "  linger) \"$real\" \"$@\"; sleep 30;;\n"
            "  hold) \"$real\" \"$@\"; st=$?; (sleep 30 &); exit $st;;\n"
            "  never) sleep 1000;;\n"
            "  signal) kill -9 $$;;\n"
            "  *) exec \"$real\" \"$@\";;\n"
            "esac") {}

  void set(const std::string& command, const std::string& mode) {
    std::ofstream(ctrl_.path() / ("mode-" + command)) << mode;
  }
  // The process groups of every run so far.
  std::vector<int> groups() const {
    std::ifstream f(pids());
    std::vector<int> out;
    for (int pid; f >> pid;) out.push_back(pid);
    return out;
  }

 private:
  fs::path pids() const { return ctrl_.path() / "pids"; }
  TempDir ctrl_;
  GitSpy spy_;
};

// Two commits; a.txt and b.txt changed in the work tree. The first row,
// selected at start, is "Uncommitted changes" (a.txt, b.txt).
void fill(Repo& repo) {
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "bee\n");
  repo.commit("first");
  repo.write("c.txt", "sea\n");
  repo.commit("second");
  repo.write("a.txt", "two\n");
  repo.write("b.txt", "bee bee\n");
}

// The processes of the run still running, a moment after the program
// ended (the kernel may still be taking the last ones down).
std::vector<int> left_behind(const HostileGit& git) {
  std::vector<int> left;
  for (const auto until = Clock::now() + milliseconds{300};;) {
    left.clear();
    for (int group : git.groups())
      for (int pid : testsupport::running_in_group(group)) left.push_back(pid);
    if (left.empty() || Clock::now() >= until) return left;
  }
}

std::string status_line(const VScreen& v) {
  return v.row(kRows - 1);
}

bool diff_shows(const VScreen& v, const std::string& text) {
  for (int r = 16; r < kRows - 2; ++r)
    if (v.row(r).find(text) != std::string::npos) return true;
  return false;
}

struct Case {
  const char* name;
  // Set before seltra starts: a command and its mode.
  const char* command;
  const char* mode;
  const char* first;  // a text of the Diff pane at start
  // What the user does, then what git does in the twin for the same steps.
  std::function<void(Pty&, HostileGit&)> act;
  std::function<void(Repo&)> twin;
};

TEST(HostileChildren, NoneHoldsTheScreenOrOutlivesTheProgram) {
  const auto nothing = [](Repo&) {};
  const Case cases[] = {
      {"a diff that lingers after its output", "diff", "linger", "a.txt",
       [](Pty& pty, HostileGit&) {
         // The loop is not held: keys move on while the diffs linger.
         pty.send("j");
         ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return diff_shows(v, "c.txt"); }))
             << pty.screen().dump();
         pty.send("k");
         ASSERT_TRUE(pty.settle());
       },
       nothing},
      {"a diff whose output a process it left holds", "diff", "hold", "a.txt",
       [](Pty& pty, HostileGit&) {
         // The diff is shown once git has ended, the pipe still open.
         ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return diff_shows(v, "+two"); }))
             << pty.screen().dump();
         pty.send("s");
         ASSERT_TRUE(pty.wait_for_text("staged a.txt")) << pty.screen().dump();
         ASSERT_TRUE(pty.settle());
       },
       [](Repo& twin) {
         twin.git({"add", "a.txt"});
       }},
      // No working-tree rows ever come: the commits are all there is.
      {"a status that never ends", "status", "never", "c.txt",
       [](Pty& pty, HostileGit&) {
         pty.send("j");
         ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return diff_shows(v, "+bee"); }))
             << pty.screen().dump();
       },
       nothing},
      {"an add killed by a signal", "add", "signal", "a.txt",
       [](Pty& pty, HostileGit&) {
         pty.send("s");
         ASSERT_TRUE(pty.wait_for([](const VScreen& v) {
           return status_line(v).find("git add killed by signal 9") == 0;
         })) << pty.screen().dump();
         ASSERT_TRUE(pty.settle());
       },
       nothing},
      {"a status killed by a signal", "", "", "a.txt",
       [](Pty& pty, HostileGit& git) {
         git.set("status", "signal");
         pty.send("r");
         ASSERT_TRUE(pty.wait_for([](const VScreen& v) {
           return status_line(v).find("git status killed by signal 9") == 0;
         })) << pty.screen().dump();
         ASSERT_TRUE(pty.settle());
         // The rows stay as the last read left them.
         EXPECT_NE(pty.screen().row(1).find("Uncommitted changes"), std::string::npos)
             << pty.screen().dump();
       },
       nothing},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo, twin;
    fill(repo);
    fill(twin);
    HostileGit git;
    if (*c.command) git.set(c.command, c.mode);
    Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
    ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    ASSERT_TRUE(pty.wait_for([&](const VScreen& v) { return diff_shows(v, c.first); }))
        << pty.screen().dump();
    c.act(pty, git);
    c.twin(twin);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());

    const auto asked = Clock::now();
    pty.send("q");
    const auto exit = pty.wait_exit(milliseconds{1000});
    ASSERT_TRUE(exit) << "q did not quit within 1 s";
    EXPECT_TRUE(exit->exited(0)) << *exit;
    EXPECT_LT(Clock::now() - asked, milliseconds{1000});
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
    EXPECT_FALSE(pty.screen().alt_screen());
    EXPECT_EQ(left_behind(git).size(), 0u) << "processes of the run left";
    EXPECT_EQ(repo.git({"ls-files", "--stage"}), twin.git({"ls-files", "--stage"}));
    EXPECT_FALSE(fs::exists(repo.dir() / ".git" / "index.lock"));
  }
}

// A textconv driver that leaves a job behind with git's standard error:
// the diff is shown, and the job goes with the program.
TEST(HostileChildren, ATextconvThatLeavesAJobBehind) {
  Repo repo;
  repo.write(".gitattributes", "*.txt diff=slow\n");
  fill(repo);
  repo.git({"config", "diff.slow.textconv", "sh -c 'sleep 20 >/dev/null & cat \"$1\"' -"});
  HostileGit git;
  Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return diff_shows(v, "+two"); }))
      << pty.screen().dump();
  pty.send("j");
  ASSERT_TRUE(pty.wait_for([](const VScreen& v) { return diff_shows(v, "c.txt"); }))
      << pty.screen().dump();
  pty.send("q");
  const auto exit = pty.wait_exit(milliseconds{1000});
  ASSERT_TRUE(exit) << "q did not quit within 1 s";
  EXPECT_TRUE(exit->exited(0)) << *exit;
  EXPECT_EQ(left_behind(git).size(), 0u) << "processes of the run left";
}

}  // namespace

// Ended by a signal (the terminal closed, a kill), the program still takes
// the children that only read with it, as quitting does.
TEST(HostileChildren, ASignalThatEndsTheProgramEndsItsReadersToo) {
  const struct {
    const char* command;
    int sig;
  } cases[] = {{"status", SIGHUP}, {"diff", SIGTERM}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.command) + " never ends, signal " + std::to_string(c.sig));
    Repo repo;
    fill(repo);
    HostileGit git;
    git.set(c.command, "never");
    Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
    ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    // The child has started.
    ASSERT_TRUE(pty.wait_for([&](const VScreen&) { return !git.groups().empty(); }))
        << pty.screen().dump();
    pty.signal(c.sig);
    const auto exit = pty.wait_exit(milliseconds{2000});
    ASSERT_TRUE(exit) << "the signal did not end the program";
    EXPECT_TRUE(exit->killed_by(c.sig)) << *exit;
    EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
    EXPECT_EQ(left_behind(git).size(), 0u) << "processes of the run left";
  }
}
