// The Session's work in flight, with a git on PATH that is slow on purpose:
// a result that comes after the user has moved on is dropped, only the
// newest status read counts, and a reload or a refused reload during an
// action never leaves the selection where the user did not put it.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/session.hpp"

namespace {

namespace fs = std::filesystem;
using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using seltra::Side;
using testsupport::Repo;
using testsupport::shell_quoted;

// A git that, for a command with a file "slow-COMMAND" in its control
// folder, runs the real git at once but hands over its output only after
// the number of seconds the file holds (so a status says what the work
// tree held when it started); "once-COMMAND" does so for the next run
// alone. Each such run leaves "ran-COMMAND" once the real git has run.
class SlowGit {
 public:
  SlowGit()
      : spy_(
            "for a in \"$@\"; do case \"$a\" in\n"
            "  status|diff|add|reset|commit) cmd=$a; break;;\n"
            "esac; done\n"
            "ctrl=" +
            shell_quoted(ctrl_.path().string()) +
            "\n"
            "real=" +
            shell_quoted(testsupport::find_on_path("git")) +
            "\n"
            "wait=$(cat \"$ctrl/slow-$cmd\" 2>/dev/null)\n"
            "if [ -z \"$wait\" ] && [ -e \"$ctrl/once-$cmd\" ]; then\n"
            "  wait=$(cat \"$ctrl/once-$cmd\"); rm -f \"$ctrl/once-$cmd\"\n"
            "fi\n"
            "[ -z \"$wait\" ] && exec \"$real\" \"$@\"\n"
            "\"$real\" \"$@\" > \"$ctrl/out.$$\" 2> \"$ctrl/err.$$\"; st=$?\n"
            "touch \"$ctrl/ran-$cmd\"\n"
            "sleep \"$wait\"; cat \"$ctrl/out.$$\"; cat \"$ctrl/err.$$\" >&2; exit $st") {}

  void slow(const std::string& command, const char* seconds) {
    std::ofstream(ctrl_.path() / ("slow-" + command)) << seconds;
  }
  void once(const std::string& command, const char* seconds) {
    std::ofstream(ctrl_.path() / ("once-" + command)) << seconds;
  }
  void fast(const std::string& command) { fs::remove(ctrl_.path() / ("slow-" + command)); }
  // Whether a slow run of `command` has run the real git (and holds back
  // what it said).
  bool ran(const std::string& command) const {
    return fs::exists(ctrl_.path() / ("ran-" + command));
  }

 private:
  testsupport::TempDir ctrl_;
  testsupport::GitSpy spy_;
};

Session open(const fs::path& dir) {
  auto s = Session::new_(dir);
  if (!s) ADD_FAILURE() << s.error().text;
  return std::move(s).value();
}

// Takes in what arrives, as the event loop does between keys, until `done`
// (for 10 s at most); the History is not loaded on.
void drive_until(Session& s, const std::function<bool()>& done) {
  std::vector<pollfd> fds;
  for (const auto until = std::chrono::steady_clock::now() + std::chrono::seconds{10};
       !done() && std::chrono::steady_clock::now() < until;) {
    fds.clear();
    const int wait = s.watch(fds);
    ::poll(fds.data(), fds.size(), wait < 0 || wait > 10 ? 10 : wait);
    s.advance();
  }
  ASSERT_TRUE(done());
}

// What the Files and Diff panes show: the labels and hunk lines of every
// block, and the files of a commit.
struct Shown {
  std::vector<std::string> files;
  std::vector<std::string> blocks;
  friend bool operator==(const Shown&, const Shown&) = default;
};
std::ostream& operator<<(std::ostream& os, const Shown& s) {
  return os << testing::PrintToString(s.files) << " " << testing::PrintToString(s.blocks);
}

Shown shown(const Session& s) {
  Shown out;
  for (const auto& f : s.files) out.files.push_back(f.path);
  for (const auto& d : s.diffs) {
    std::string text = d.label + ":";
    for (const auto& h : d.hunks)
      for (const auto& l : h.lines) text += " " + l.text;
    out.blocks.push_back(text);
  }
  return out;
}

// What a session opened now shows for `selection`.
Shown fresh(const Repo& repo, const std::optional<Selection>& selection) {
  Session s = open(repo.dir());
  if (selection) s.select(*selection);
  s.settle();
  return shown(s);
}

std::vector<std::string> ids(const Session& s) {
  std::vector<std::string> out;
  for (const auto& c : s.commits) out.push_back(c.id.hex());
  return out;
}

// Three commits, the newest one changing nothing; a.txt and b.txt changed.
// Rows: "Uncommitted changes", "empty", "second", "first".
void fill(Repo& repo) {
  repo.write("a.txt", "one\n");
  repo.write("b.txt", "bee\n");
  repo.commit("first");
  repo.write("c.txt", "sea\n");
  repo.commit("second");
  repo.git_at_clock({"commit", "-q", "--allow-empty", "-m", "empty"});
  repo.write("a.txt", "two\n");
  repo.write("b.txt", "bee bee\n");
}

TEST(SessionLate, AResultForAStateLeftIsDroppedAndThePanesShowWhatIsSelected) {
  struct Case {
    const char* name;
    std::vector<std::pair<const char*, const char*>> slow;  // command, seconds
    // Starts work that goes on in the background, then moves on.
    std::function<void(Repo&, Session&)> act;
  };
  const auto working = Selection::working(Side::Unstaged);
  const Case cases[] = {
      // Onto a commit that changed nothing: no diffs of its own come.
      {"the selection moved while its diffs ran",
       {{"diff", "0.6"}},
       [&](Repo&, Session& s) {
         s.select(working);
         drive_until(s, [&] { return s.filling() && !s.reading_status(); });
         s.select(Selection::commit(0));
       }},
      {"the selection moved while its status ran",
       {{"status", "0.6"}},
       [&](Repo&, Session& s) {
         s.select(working);
         ASSERT_TRUE(s.reading_status());
         s.select(Selection::commit(1));
       }},
      {"a reload while a status and diffs ran",
       {{"diff", "0.6"}},
       [&](Repo&, Session& s) {
         s.select(working);
         drive_until(s, [&] { return s.filling() && !s.reading_status(); });
         s.reload();
       }},
      {"a commit made elsewhere while diffs ran",
       {{"diff", "0.8"}},
       [&](Repo& repo, Session& s) {
         s.select(working);
         drive_until(s, [&] { return s.filling() && !s.reading_status(); });
         repo.git({"commit", "-q", "--allow-empty", "-m", "elsewhere"});
         s.poll();  // HEAD moved: everything is read again
       }},
      {"a commit made elsewhere while a History slice was loaded",
       {},
       [&](Repo& repo, Session& s) {
         s.commit_limit = 2;
         s.reload();
         s.load_step(1);
         ASSERT_TRUE(s.loading());
         repo.git({"commit", "-q", "--allow-empty", "-m", "elsewhere"});
         drive_until(s, [&] { return !s.reading_status(); });  // the reload's
         s.poll();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    fill(repo);
    SlowGit git;
    Session s = open(repo.dir());
    for (const auto& [command, seconds] : c.slow) git.slow(command, seconds);
    c.act(repo, s);
    ASSERT_FALSE(::testing::Test::HasFatalFailure());
    // Everything that was on its way has come, or was let go.
    s.settle();
    for (const auto& [command, seconds] : c.slow) git.fast(command);
    EXPECT_TRUE(s.idle());
    EXPECT_EQ(shown(s), fresh(repo, s.selection));
    Session now = open(repo.dir());
    now.commit_limit = s.commit_limit;
    now.reload();
    now.settle();
    EXPECT_EQ(ids(s), ids(now));
    EXPECT_EQ(s.changes, now.changes);
  }
}

// Two status reads in flight, the older one slower: the newer one's lists
// stay, whatever the older one brings when it ends.
TEST(SessionLate, AnOlderStatusReadNeverComesOverANewerOne) {
  Repo repo;
  fill(repo);
  SlowGit git;
  Session s = open(repo.dir());
  git.once("status", "0.5");
  s.reload_changes();  // sees a.txt and b.txt, and says so in 0.5 s
  drive_until(s, [&] { return git.ran("status"); });
  ASSERT_TRUE(s.reading_status());
  repo.write("new.txt", "new\n");
  s.reload_changes();  // sees new.txt too, at once
  s.settle();
  ASSERT_EQ(s.changes.unstaged.size(), 3u);
  EXPECT_EQ(s.changes.unstaged[2].path, "new.txt");
  EXPECT_EQ(s.raw_status, repo.git({"status", "--porcelain=v1", "-z"}));
}

// r while an action runs is refused and changes nothing: when the commit
// ends, the commit selected before is selected again, one row down; r
// after the commit's end, before its History is listed, clears the
// selection for good.
TEST(SessionLate, ReloadDuringAndJustAfterACommitKeepsTheSelectionItsOwn) {
  for (const bool after_the_end : {false, true}) {
    SCOPED_TRACE(after_the_end ? "r after the commit's end" : "r while the commit runs");
    Repo repo;
    fill(repo);
    repo.git({"add", "a.txt"});
    SlowGit git;
    Session s = open(repo.dir());
    s.select(Selection::commit(1));  // "second"
    s.settle();
    const auto kept = s.commits[1].id;
    git.slow("commit", "0.4");
    s.commit("third");
    ASSERT_TRUE(s.busy());
    if (!after_the_end) {
      s.reload();
      EXPECT_EQ(s.message, "busy");
      EXPECT_EQ(s.selection, Selection::commit(1));
    } else {
      drive_until(s, [&] { return !s.busy(); });
      ASSERT_FALSE(s.selection);  // looked for once its row is listed
      s.reload();
    }
    s.settle();
    if (!after_the_end) {
      ASSERT_EQ(s.selection, Selection::commit(2));
      EXPECT_EQ(s.commits[2].id, kept);
      EXPECT_EQ(s.message.rfind("[main ", 0), 0u) << s.message;
    } else {
      EXPECT_FALSE(s.selection);
      EXPECT_EQ(s.message, "4 commits");
    }
    EXPECT_EQ(shown(s), fresh(repo, s.selection));
  }
}

}  // namespace
