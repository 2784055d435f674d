// The idle poll must never get in the way of the user's own git in another
// terminal: while it runs, index-writing commands never find index.lock
// taken. The same test with a plain `git status` loop in its place fails,
// which shows that it can.

#include <gtest/gtest.h>

#include <atomic>
#include <fstream>
#include <functional>
#include <thread>

#include "fixture.hpp"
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
  EXPECT_EQ(lock_failures(
                tree.repo, [&] { session->poll(); }, kCommands, false),
            0);
}

}  // namespace
