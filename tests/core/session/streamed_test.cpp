// With git in the background (the front end's Session), a commit, a branch
// change and HEAD moved by another program only start the History's load;
// stepped to its end it leaves what the whole load leaves.

#include <gtest/gtest.h>
#include <poll.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "seltra/session.hpp"

namespace {

using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using testsupport::Repo;

Session open(const std::filesystem::path& dir) {
  auto s = Session::new_(dir);
  if (!s) ADD_FAILURE() << s.error().text;
  return std::move(s).value();
}

// Waits for every git child of the session and takes in what it brought,
// and for the files and diffs of a selected commit; the History is not
// loaded here.
void run_git(Session& s) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds{30};
  std::vector<pollfd> fds;
  for (;;) {
    fds.clear();
    const int wait = s.watch(fds);
    if (wait < 0 && fds.empty()) return;
    ASSERT_LT(std::chrono::steady_clock::now(), end) << "git did not end";
    ::poll(fds.data(), fds.size(), wait < 0 ? 1000 : wait);
    s.advance();
  }
}

std::vector<std::string> ids(const Session& s) {
  std::vector<std::string> out;
  for (const auto& c : s.commits) out.push_back(c.id.hex());
  return out;
}

// Five commits, each adding a file, and one file staged.
void fill(Repo& repo) {
  for (int i = 1; i <= 5; ++i) {
    repo.write("f" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
    repo.write("g" + std::to_string(i) + ".txt", std::to_string(i) + "\n");
    repo.commit("c" + std::to_string(i));
  }
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});
}

// Loads a row at a time to the end; `each` sees the session after every step.
void load(Session& s, const std::function<void(const Session&)>& each = {}) {
  for (int steps = 0; s.loading(); ++steps) {
    ASSERT_LT(steps, 1000);
    s.load_step(1);
    if (each) each(s);
  }
}

TEST(SessionStreamed, ACommitKeepsTheSelectedCommitOnceItsRowIsListed) {
  struct Case {
    const char* name;
    std::size_t selected;  // the commit selected before (0 newest of 5)
    std::size_t limit;
    bool move;  // the user moves while the row is not listed yet
    std::optional<Selection> after;
    bool terminal = false;  // C: git commit with its editor on the terminal
  };
  const Case cases[] = {
      {"found one row down", 2, Session::kCommitLimit, false, Selection::commit(3)},
      {"the oldest, found last", 4, Session::kCommitLimit, false, Selection::commit(5)},
      {"pushed out by the limit", 4, 5, false, std::nullopt},
      // Nothing is selected while the row is looked for, so Down takes the
      // first row, and the user's choice stands.
      {"the user moved first", 4, Session::kCommitLimit, true, Selection::commit(0)},
      {"on the terminal", 2, Session::kCommitLimit, false, Selection::commit(3), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    fill(repo);
    Session s = open(repo.dir());
    s.commit_limit = c.limit;
    s.select(Selection::commit(c.selected));
    run_git(s);
    s.open_file(FileRef::commit(1));
    run_git(s);
    const auto kept = s.commits[c.selected].id;
    const auto files = s.files;
    ASSERT_EQ(files.size(), 2u);

    if (c.terminal) {
      // The editor writes the message.
      ::setenv("GIT_EDITOR", "printf 'msg\\n' >", 1);
      s.commit_on_terminal();
      ::unsetenv("GIT_EDITOR");
    } else {
      s.commit("msg");
      EXPECT_EQ(s.message, "committing\u2026");
    }
    run_git(s);
    ASSERT_FALSE(::testing::Test::HasFailure());
    const std::string said = s.message;
    const std::string head = repo.git({"rev-parse", "HEAD"});
    if (c.terminal) {
      EXPECT_EQ(said, "committed " + head.substr(0, 8) + " msg");
    } else {
      EXPECT_EQ(said.rfind("[main ", 0), 0u) << said;
    }
    EXPECT_EQ(s.head->hex() + "\n", head);
    // Only started: the rows come with the steps.
    ASSERT_TRUE(s.loading());
    EXPECT_TRUE(s.commits.empty());
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.files.size(), 2u);
    bool moved = false;
    load(s, [&](const Session& now) {
      // git's words stay on the status line all along.
      EXPECT_EQ(now.message, said);
      const bool listed = std::any_of(now.commits.begin(), now.commits.end(),
                                      [&](const auto& commit) { return commit.id == kept; });
      if (!c.move && now.selection) {
        EXPECT_TRUE(listed);
      }
      if (c.move && !moved && !listed && !now.commits.empty()) {
        s.step(seltra::Direction::Down);
        moved = true;
      }
    });
    EXPECT_EQ(moved, c.move);
    EXPECT_EQ(s.message, said);
    EXPECT_EQ(s.selection, c.after);

    // What the whole load shows.
    Session whole = open(repo.dir());
    whole.commit_limit = c.limit;
    whole.reload();
    whole.settle();
    EXPECT_EQ(ids(s), ids(whole));
    EXPECT_EQ(s.branches.local, whole.branches.local);
    if (c.after == Selection::commit(c.selected + 1)) {
      EXPECT_EQ(s.commits[c.after->index].id, kept);
      EXPECT_EQ(s.files.size(), files.size());
      EXPECT_EQ(s.file, FileRef::commit(1));
      EXPECT_TRUE(std::any_of(s.diffs.begin(), s.diffs.end(), [](const seltra::FileDiff& d) {
        return d.file == FileRef::commit(1);
      }));
    } else if (!c.after) {
      EXPECT_TRUE(s.files.empty());
      EXPECT_FALSE(s.file);
      // The walk goes on past the limit, and the count is told then.
      ASSERT_TRUE(s.more_history());
      s.load_more();
      load(s);
      EXPECT_EQ(s.message, "6 commits");
    }
  }
}

// A branch change and HEAD moved elsewhere: the load starts with the
// selection cleared; the status line says the action's words at once, or
// nothing (the count comes at the end) after the outside commit. After a
// branch change the selection follows HEAD: its commit is selected once its
// row comes.
TEST(SessionStreamed, BranchChangesAndAnOutsideCommitOnlyStartTheLoad) {
  struct Case {
    const char* name;
    std::function<void(Repo&, Session&)> act;
    std::string during, after;
  };
  const Case cases[] = {
      {"switch", [](Repo&, Session& s) { s.switch_("side"); }, "on side", "on side"},
      {"create", [](Repo&, Session& s) { s.create_branch(" fresh "); }, "created fresh",
       "created fresh"},
      {"another program commits",
       [](Repo& repo, Session& s) {
         repo.git({"commit", "-q", "--allow-empty", "-m", "outside"});
         s.poll();
       },
       "", "7 commits"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    fill(repo);
    repo.git({"branch", "side", "HEAD~2"});
    repo.git({"tag", "t", "HEAD~1"});
    repo.commit("c6");
    Session s = open(repo.dir());
    s.select(Selection::commit(1));
    run_git(s);
    const seltra::Oid selected = s.commits[1].id;
    c.act(repo, s);
    run_git(s);
    ASSERT_TRUE(s.loading()) << s.message;
    EXPECT_FALSE(s.selection);
    EXPECT_EQ(s.message, c.during);
    load(s, [&](const Session& now) {
      if (now.listing()) {
        EXPECT_EQ(now.message, c.during);
      }
    });
    EXPECT_EQ(s.message, c.after);
    if (c.during.empty()) {
      // After a commit made elsewhere the commit that was selected is
      // selected again.
      ASSERT_TRUE(s.selection);
      ASSERT_LT(s.selection->index, s.commits.size());
      EXPECT_EQ(s.commits[s.selection->index].id, selected);
    } else {
      ASSERT_TRUE(s.selection);
      ASSERT_LT(s.selection->index, s.commits.size());
      EXPECT_EQ(s.commits[s.selection->index].id, s.head);
    }
    Session whole = open(repo.dir());
    EXPECT_EQ(ids(s), ids(whole));
    EXPECT_EQ(s.branches.current, whole.branches.current);
    EXPECT_EQ(s.head, whole.head);
  }
}

}  // namespace
