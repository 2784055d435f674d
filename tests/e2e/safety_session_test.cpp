// What s and commits change is what is on screen, in the repository on
// screen, while other programs work on it: each case is run in a
// pseudo-terminal and checked afterwards with `git ls-files -s`,
// `git status --porcelain=v1 -z` and `git fsck`.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "pty.hpp"
#include "seltra/git.hpp"

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";
constexpr int kCols = 100, kRows = 30;
constexpr int kFilesTop = 16, kFilesLeft = 1;
// The poll interval and slack for a loaded machine.
constexpr milliseconds kPoll{1500}, kSlack{3500};

std::string blob(const std::string& content) {
  auto o = testsupport::run({"git", "hash-object", "--stdin"}, {}, content);
  EXPECT_EQ(o.status, 0) << o.err;
  return o.out.substr(0, 40);
}

// One `git ls-files -s` line of a regular file.
std::string staged(const std::string& path, const std::string& content) {
  return "100644 " + blob(content) + " 0\t" + path + "\n";
}

// The checks after every case: the index, the status and the objects.
void expect_state(Repo& repo, const std::string& ls_files, const std::string& status) {
  EXPECT_EQ(repo.git({"ls-files", "-s"}), ls_files);
  EXPECT_EQ(repo.git({"status", "--porcelain=v1", "-z"}), status);
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

struct Running {
  Pty pty;
  Running(const fs::path& dir, const Pty::Env& env = {})
      : pty({SELTRA_BIN}, kCols, kRows, dir, env) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  }
  bool until_text(std::string_view text, milliseconds timeout = std::chrono::seconds{10}) {
    const bool ok = pty.wait_for_text(text, timeout);
    if (!ok) ADD_FAILURE() << "no \"" << text << "\" on screen:\n" << pty.screen().dump();
    return ok;
  }
  void quit() {
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
  }
};

// Started in A with GIT_DIR and GIT_WORK_TREE naming B.
void git_dir_start() {
  Repo a, b;
  a.write("a.txt", "a\n");
  a.commit("in a");
  b.write("b.txt", "b\n");
  b.commit("in b, first");
  b.commit("in b, second");
  b.write("b.txt", "changed\n");
  Running app(a.dir(),
              {{"GIT_DIR", (b.dir() / ".git").string()}, {"GIT_WORK_TREE", b.dir().string()}});
  app.until_text("in b, second");
  app.pty.send("s");
  app.until_text("staged b.txt");
  app.quit();
  expect_state(b, staged("b.txt", "changed\n"), std::string("M  b.txt") + '\0');
  expect_state(a, staged("a.txt", "a\n"), "");
}

// Started in A with GIT_DIR alone naming B: as for git, A is then the work
// tree of B's repository, so the view shows B's history and s stages A's
// file into B's index. A twin pair where git itself staged decides.
void git_dir_alone_at_start() {
  Repo a, b, twin_a, twin_b;
  for (Repo* r : {&a, &twin_a}) {
    r->write("a.txt", "a\n");
    r->commit("in a");
  }
  for (Repo* r : {&b, &twin_b}) {
    r->write("b.txt", "b\n");
    r->commit("in b");
  }
  Running app(a.dir(), {{"GIT_DIR", (b.dir() / ".git").string()}});
  app.until_text("in b");
  app.until_text("Uncommitted changes");
  app.pty.send("s");
  app.until_text("staged a.txt");
  app.quit();
  auto twin = testsupport::run(
      {"env", "GIT_DIR=" + (twin_b.dir() / ".git").string(), "git", "add", "--", "a.txt"},
      twin_a.dir());
  ASSERT_EQ(twin.status, 0) << twin.err;
  EXPECT_EQ(b.git({"ls-files", "-s"}), twin_b.git({"ls-files", "-s"}));
  EXPECT_EQ(b.git({"ls-files", "-s"}), staged("a.txt", "a\n") + staged("b.txt", "b\n"));
  expect_state(a, staged("a.txt", "a\n"), "");
}

// A nested repository loses its .git while the view is open; the enclosing
// one has a staged file of its own. The commit fails with git's words and
// changes nothing anywhere.
void vanished_git_dir() {
  Repo outer;
  outer.write("outer.txt", "outer\n");
  outer.commit("outer base");
  outer.write("outer.txt", "staged\n");
  outer.git({"add", "outer.txt"});
  const fs::path inner = outer.dir() / "inner";
  fs::create_directories(inner);
  auto inner_git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", inner.string()});
    auto o = testsupport::run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  };
  inner_git({"init", "-q", "-b", "main"});
  outer.write("inner/i.txt", "one\n");
  inner_git({"add", "i.txt"});
  inner_git({"commit", "-q", "-m", "inner base"});
  outer.write("inner/i.txt", "two\n");
  inner_git({"add", "i.txt"});

  Running app(inner);
  app.until_text("Staged for commit");
  testsupport::TempDir away;
  fs::rename(inner / ".git", away.path() / ".git");
  app.pty.send("c");
  app.pty.type("lost");
  app.pty.send("\r");
  app.until_text("not a git repository");
  app.quit();
  expect_state(outer, staged("outer.txt", "staged\n"),
               std::string("M  outer.txt") + '\0' + "?? inner/" + '\0');
  EXPECT_EQ(outer.git({"log", "--format=%s"}), "outer base\n");
  fs::rename(away.path() / ".git", inner / ".git");
  EXPECT_EQ(inner_git({"log", "--format=%s"}), "inner base\n");
  EXPECT_EQ(inner_git({"ls-files", "-s"}), staged("i.txt", "two\n"));
}

// b.txt selected in Files; a.txt is reverted elsewhere, which moves b.txt up
// a row: s after the poll stages b.txt, not c.txt.
void list_shifts_under_the_selection() {
  Repo repo;
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "one\n");
  repo.commit("base");
  for (const char* f : {"a.txt", "b.txt", "c.txt"}) repo.write(f, "two\n");
  Running app(repo.dir());
  app.pty.send("\tj");
  ASSERT_TRUE(
      app.pty.wait_for([](const VScreen& v) { return v.cell(kFilesLeft, kFilesTop + 1).reverse; }));
  repo.git({"checkout", "--", "a.txt"});
  app.until_text("Uncommitted changes \u2014 2 files", kPoll + kSlack);
  app.pty.send("s");
  app.until_text("staged b.txt");
  app.quit();
  expect_state(repo, staged("a.txt", "one\n") + staged("b.txt", "two\n") + staged("c.txt", "one\n"),
               std::string("M  b.txt") + '\0' + " M c.txt" + '\0');
}

// a.txt, already listed as modified, is changed again (to the same size)
// after its diff was loaded: the Diff pane shows the new text before s.
void re_edit_after_the_diff_was_loaded() {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("base");
  repo.write("a.txt", "two\n");
  Running app(repo.dir());
  app.until_text("+two");
  repo.write("a.txt", "six\n");
  app.until_text("+six", kPoll + kSlack);
  app.pty.send("s");
  app.until_text("staged a.txt");
  app.quit();
  expect_state(repo, staged("a.txt", "six\n"), std::string("M  a.txt") + '\0');
}

// j and k on a working-tree row every 100 ms while another program stages
// files in a loop: none of its runs finds index.lock taken.
void moving_while_another_program_stages() {
  Repo repo;
  for (int d = 0; d < 40; ++d) {
    const fs::path dir = repo.dir() / ("d" + std::to_string(d));
    fs::create_directories(dir);
    for (int f = 0; f < 100; ++f)
      std::ofstream(dir / ("f" + std::to_string(f) + ".txt")) << d << ' ' << f << '\n';
  }
  repo.commit("four thousand files");
  repo.write("d0/f0.txt", "modified\n");
  Running app(repo.dir());
  app.until_text("Uncommitted changes");

  std::atomic<bool> done{false};
  std::atomic<int> runs{0}, failures{0};
  std::thread stager([&] {
    const auto end = Clock::now() + std::chrono::seconds{4};
    for (int i = 0; i < 80 && Clock::now() < end; ++i) {
      const std::string path = "d1/f" + std::to_string(i % 100) + ".txt";
      std::ofstream(repo.dir() / path) << "run " << i << '\n';
      auto exit = seltra::git::run_and_wait(repo.dir(), {"add", "--", path});
      ++runs;
      if (!exit || exit->err.find("index.lock") != std::string::npos) ++failures;
    }
    done = true;
  });
  for (int i = 0; !done; ++i) {
    app.pty.send(i % 2 ? "k" : "j");
    app.pty.pump(milliseconds{100});
  }
  stager.join();
  app.quit();
  EXPECT_GT(runs.load(), 10);
  EXPECT_EQ(failures.load(), 0);
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}).empty(), false);
}

TEST(SafetySession, Table) {
  const struct {
    const char* name;
    void (*run)();
  } cases[] = {
      {"GIT_DIR and GIT_WORK_TREE at start", git_dir_start},
      {"GIT_DIR alone at start", git_dir_alone_at_start},
      {"the .git of a nested repository vanishes", vanished_git_dir},
      {"the list shifts under the selection", list_shifts_under_the_selection},
      {"a re-edit after the diff was loaded", re_edit_after_the_diff_was_loaded},
      {"j and k while another program stages", moving_while_another_program_stages},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

}  // namespace
