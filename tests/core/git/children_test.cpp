// The set of git children: a child's end is its pidfd, whatever holds its
// pipes; a reading child let go, or left when the set goes, ends with its
// whole process group; a writing one always runs to its end and is reaped.

#include "git/children.hpp"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>

#include <chrono>
#include <fstream>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "process.hpp"

namespace {

namespace git = seltra::git;
using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;
using testsupport::GitSpy;
using testsupport::TempDir;

// A git whose script first notes its process id (its group's, since it
// leads a session of its own) in `pid_file`.
std::string noting(const std::filesystem::path& pid_file, const std::string& script) {
  return "echo $$ > '" + pid_file.string() + "'\n" + script;
}

std::optional<pid_t> noted(const std::filesystem::path& pid_file) {
  for (auto until = Clock::now() + std::chrono::seconds{5}; Clock::now() < until;) {
    std::ifstream f(pid_file);
    pid_t pid = 0;
    if (f >> pid && pid > 0) return pid;
    std::this_thread::sleep_for(milliseconds{5});
  }
  return std::nullopt;
}

// Whether a process of `group` still runs a moment later: a process just
// killed takes that moment to go.
bool group_alive(pid_t group) {
  for (auto until = Clock::now() + milliseconds{500}; Clock::now() < until;) {
    if (testsupport::running_in_group(group).empty()) return false;
    std::this_thread::sleep_for(milliseconds{10});
  }
  return true;
}

// Pumps until `done` or `limit` has passed; what ended meanwhile is kept.
std::vector<git::Ended> pump_until(
    git::Children& set, milliseconds limit,
    const std::function<bool(const std::vector<git::Ended>&)>& done) {
  std::vector<git::Ended> ended;
  std::vector<pollfd> fds;
  for (const auto until = Clock::now() + limit; Clock::now() < until;) {
    set.pump();
    for (auto& e : set.take_ended()) ended.push_back(std::move(e));
    if (done(ended)) break;
    fds.clear();
    const int wait = set.watch(fds);
    ::poll(fds.data(), fds.size(), wait < 0 || wait > 20 ? 20 : wait);
  }
  return ended;
}

TEST(Children, AnEndIsTheChildsWhateverHoldsItsPipes) {
  struct Case {
    const char* name;
    const char* script;
    git::Output output;
    std::string out;
    int code, signal;
    std::string failure;
  };
  const Case cases[] = {
      {"a grandchild holds standard output", "echo hello; sleep 30 & exit 0", git::Output::Streamed,
       "hello\n", 0, 0, ""},
      {"a grandchild holds both, output whole", "echo hello; echo why >&2; sleep 30 & exit 3",
       git::Output::Whole, "hello\n", 3, 0, "why"},
      {"killed by a signal", "echo partial; kill -9 $$", git::Output::Streamed, "partial\n", -1, 9,
       "git status killed by signal 9"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    GitSpy spy(noting(pid_file, c.script));
    git::Children set;
    const auto start = Clock::now();
    auto id = set.start(dir.path(), {"--no-optional-locks", "status"}, {git::Job::Status, 7},
                        git::Effect::Reads, c.output);
    ASSERT_TRUE(id) << id.error().text;
    const auto group = noted(pid_file);
    ASSERT_TRUE(group);
    std::string streamed;
    const auto ended = pump_until(set, milliseconds{5000}, [&](const auto& e) {
      streamed += set.take_output(*id);
      return !e.empty();
    });
    ASSERT_EQ(ended.size(), 1u);
    // Well before the grandchild's 30 s.
    EXPECT_LT(Clock::now() - start, milliseconds{2000});
    EXPECT_EQ(ended[0].id, *id);
    EXPECT_EQ(ended[0].tag, (git::Tag{git::Job::Status, 7}));
    EXPECT_EQ(streamed + ended[0].exit.out, c.out);
    EXPECT_EQ(ended[0].exit.code, c.code);
    EXPECT_EQ(ended[0].exit.signal, c.signal);
    if (c.code != 0) {
      EXPECT_EQ(git::failure(ended[0].exit).text, c.failure);
    }
    // What the reading child left in its group went with it.
    EXPECT_FALSE(group_alive(*group));
    EXPECT_TRUE(set.empty());
  }
}

TEST(Children, LettingGoEndsAReaderAsAGroupAndLeavesAWriterToFinish) {
  struct Case {
    const char* name;
    const char* script;
    git::Effect effect;
    bool destroy_set;  // the set goes instead of dropping the child
  };
  const Case cases[] = {
      {"a reader that never ends", "sleep 30 & sleep 30", git::Effect::Reads, false},
      {"a reader that ignores SIGTERM", "trap '' TERM; sleep 30 & while :; do sleep 1; done",
       git::Effect::Reads, false},
      {"a reader when the set goes", "trap '' TERM; sleep 30", git::Effect::Reads, true},
      {"a writer", "sleep 1; echo done > marker", git::Effect::Writes, false},
      {"a writer when the set goes", "sleep 1; echo done > marker", git::Effect::Writes, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    TempDir dir;
    const auto pid_file = dir.path() / "pid";
    GitSpy spy(noting(pid_file, std::string("cd '") + dir.path().string() + "'\n" + c.script));
    std::optional<git::Children> set(std::in_place);
    auto id = set->start(dir.path(), {"status"}, {git::Job::Poll, 1}, c.effect);
    ASSERT_TRUE(id) << id.error().text;
    const auto group = noted(pid_file);
    ASSERT_TRUE(group);
    const auto start = Clock::now();
    if (c.destroy_set) {
      set.reset();
    } else {
      set->drop(*id);
    }
    if (c.effect == git::Effect::Reads) {
      if (set) {
        const auto ended =
            pump_until(*set, milliseconds{3000}, [&](const auto&) { return set->empty(); });
        EXPECT_TRUE(ended.empty()) << "a result let go came";
        EXPECT_TRUE(set->empty());
      }
      EXPECT_LT(Clock::now() - start, milliseconds{1000});
      EXPECT_FALSE(group_alive(*group));
      continue;
    }
    // The writer goes on and does its work; the set (or, once it has gone,
    // the next set) reaps it.
    EXPECT_TRUE(group_alive(*group));
    for (auto until = Clock::now() + std::chrono::seconds{10};
         Clock::now() < until && !std::filesystem::exists(dir.path() / "marker");)
      std::this_thread::sleep_for(milliseconds{20});
    EXPECT_TRUE(std::filesystem::exists(dir.path() / "marker"));
    if (!set) set.emplace();
    const auto ended = pump_until(*set, milliseconds{5000}, [&](const auto&) {
      set->start(dir.path(), {"--version"}, {}, git::Effect::Reads).value();
      return !std::filesystem::exists("/proc/" + std::to_string(*group));
    });
    EXPECT_FALSE(std::filesystem::exists("/proc/" + std::to_string(*group))) << "left a zombie";
  }
}

}  // namespace
