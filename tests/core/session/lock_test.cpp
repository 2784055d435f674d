// The program's own status reads must never get in the way of the user's
// git in another terminal: while the idle poll runs, index-writing commands
// never find index.lock taken. The same test with a plain `git status` loop
// in its place fails, which shows that it can.

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/git.hpp"
#include "seltra/session.hpp"

namespace {

using testsupport::Repo;

constexpr int kFiles = 20000;
constexpr int kCommands = 100;

struct BigTree {
  Repo repo;
  BigTree() {
    for (int d = 0; d < kFiles / 100; ++d) {
      const auto dir = repo.dir() / ("d" + std::to_string(d));
      std::filesystem::create_directories(dir);
      for (int f = 0; f < 100; ++f)
        std::ofstream(dir / ("f" + std::to_string(f) + ".txt")) << d << ' ' << f << '\n';
    }
    repo.commit("twenty thousand files");
    repo.write("d0/f0.txt", "modified\n");
  }
};

// Runs `poller` in a loop on its own thread while this thread runs up to
// `commands` index-writing commands (stopping at the first failure when
// `stop_at_failure`); returns how many failed on index.lock.
int lock_failures(Repo& repo, const std::function<void()>& poller, int commands,
                  bool stop_at_failure) {
  std::atomic<bool> done{false};
  std::thread background([&] {
    while (!done) poller();
  });
  int failures = 0;
  for (int i = 0; i < commands && !(stop_at_failure && failures > 0); ++i) {
    std::vector<std::string> args;
    switch (i % 3) {
      case 0:
        repo.write("d1/f" + std::to_string(i % 100) + ".txt", std::to_string(i) + "\n");
        args = {"add", "--", "d1/f" + std::to_string(i % 100) + ".txt"};
        break;
      case 1:
        args = {"update-index", "--refresh"};
        break;
      default:
        args = {"commit", "--allow-empty", "-q", "-m", "empty " + std::to_string(i)};
        break;
    }
    auto exit = seltra::git::run_and_wait(repo.dir(), args);
    // update-index --refresh exits 1 when files need updating; only the lock
    // counts here.
    if (!exit || exit->err.find("index.lock") != std::string::npos) ++failures;
  }
  done = true;
  background.join();
  return failures;
}

TEST(IndexLock, IdlePollNeverBlocksTheUsersGit) {
  BigTree tree;
  // Shown first: a plain status loop does make these commands fail.
  const int plain = lock_failures(
      tree.repo,
      [&] {
        (void)seltra::git::run_and_wait(tree.repo.dir(), {"status", "--porcelain=v1", "-z"});
      },
      kCommands, true);
  EXPECT_GT(plain, 0) << "a plain git status loop never took the lock: the test shows nothing";

  auto session = seltra::Session::new_(tree.repo.dir());
  ASSERT_TRUE(session) << session.error().text;
  session->step(seltra::Direction::Down);  // a working-tree row: polls re-read its diffs
  session->settle();
  EXPECT_EQ(lock_failures(
                tree.repo,
                [&] {
                  session->poll();
                  session->settle();
                },
                kCommands, false),
            0);
}

// Which status runs may lock the index: only the two reads the user asks for
// outright, start-up and the r key's reload. Every other one (moving onto a
// working-tree row, the reads after each action, the poll and the reload a
// moved HEAD starts) passes --no-optional-locks.
TEST(IndexLock, OnlyStartUpAndReloadLetStatusLockTheIndex) {
  using seltra::Session;
  struct Case {
    const char* name;
    std::function<void(Repo&, Session&)> run;
    bool may_lock;
  };
  const Case cases[] = {
      {"start-up", [](Repo& r, Session&) { (void)Session::new_(r.dir()); }, true},
      {"the r key", [](Repo&, Session& s) { s.reload(); }, true},
      {"selecting a working row",
       [](Repo&, Session& s) { s.select(seltra::Selection::working(seltra::Side::Unstaged)); },
       false},
      {"stage", [](Repo&, Session& s) { s.stage(seltra::Side::Unstaged, 0); }, false},
      {"a hunk",
       [](Repo&, Session& s) {
         s.select(seltra::Selection::working(seltra::Side::Unstaged));
         s.settle();
         ASSERT_FALSE(s.diffs.empty());
         ASSERT_FALSE(s.diffs[0].hunks.empty());
         s.apply_hunk(true, *s.diffs[0].hunks[0].patch);
       },
       false},
      {"commit",
       [](Repo& r, Session& s) {
         r.git({"add", "a.txt"});
         s.commit("more");
       },
       false},
      {"switch", [](Repo&, Session& s) { s.switch_("side"); }, false},
      {"create a branch", [](Repo&, Session& s) { s.create_branch("other"); }, false},
      {"poll after an edit",
       [](Repo& r, Session& s) {
         r.write("b.txt", "new\n");
         s.poll();
       },
       false},
      {"poll after HEAD moved",
       [](Repo& r, Session& s) {
         r.git({"commit", "-q", "--allow-empty", "-m", "elsewhere"});
         s.poll();
       },
       false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a.txt", "one\n");
    repo.commit("base");
    repo.git({"branch", "side"});
    repo.write("a.txt", "two\n");
    auto session = Session::new_(repo.dir());
    ASSERT_TRUE(session) << session.error().text;
    session->step(seltra::Direction::Down);
    session->settle();
    testsupport::GitSpy spy;
    c.run(repo, *session);
    session->settle();
    int statuses = 0;
    for (const auto& run : spy.runs()) {
      if (std::find(run.begin(), run.end(), "status") == run.end()) continue;
      ++statuses;
      const bool skips = std::find(run.begin(), run.end(), "--no-optional-locks") != run.end();
      EXPECT_NE(skips, c.may_lock) << testing::PrintToString(run);
    }
    EXPECT_GT(statuses, 0);
  }
}

}  // namespace
