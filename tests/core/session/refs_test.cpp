// The Session's side of revisions, HEAD and the references: a History kept
// to the revisions named through reloads, and going to a commit past the
// rows loaded.

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "git_spy.hpp"
#include "seltra/revisions.hpp"
#include "seltra/session.hpp"

namespace {

using seltra::Selection;
using seltra::Session;
using testsupport::Repo;

Session open(Repo& repo, std::vector<std::string> revisions = {}) {
  auto found = seltra::Repository::discover(repo.dir());
  EXPECT_TRUE(found.ok());
  return Session::with_repository(std::move(found).value(), {}, Session::Ready::Loaded,
                                  std::move(revisions));
}

void load_all(Session& s) {
  while (s.loading()) s.load_step(std::numeric_limits<std::size_t>::max());
}

// Each reload reads the revisions again: a branch that moves brings its new
// commit, one that is gone says so.
TEST(SessionRevisions, ReloadsReadTheRevisionsAgain) {
  Repo repo;
  repo.commit("base");
  repo.git({"branch", "topic"});
  repo.commit("main only");
  Session s = open(repo, {"topic"});
  EXPECT_EQ(s.message, "topic \u2014 1 commits");
  repo.git({"checkout", "-q", "topic"});
  repo.commit("on topic");
  s.reload();
  s.settle();
  ASSERT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.commits[0].summary, "on topic");
  EXPECT_EQ(s.message, "topic \u2014 2 commits");
  repo.git({"checkout", "-q", "main"});
  repo.git({"branch", "-D", "topic"});
  s.reload();
  s.settle();
  EXPECT_TRUE(s.commits.empty());
  EXPECT_EQ(s.message, "bad revision 'topic'");
}

// go_to selects a commit listed, or one beyond the limit once the walk has
// gone on to it; a commit the History never lists is said to be missing.
TEST(SessionRevisions, GoToLoadsPastTheLimit) {
  Repo repo;
  std::vector<std::string> ids;
  for (int i = 0; i < 7; ++i) {
    repo.write("f.txt", std::to_string(i) + "\n");
    ids.push_back(repo.commit("commit " + std::to_string(i)));
  }
  repo.git({"checkout", "-q", "--orphan", "other"});
  const std::string elsewhere = repo.commit("not on main");
  repo.git({"checkout", "-q", "-f", "main"});
  repo.git({"branch", "-D", "other"});
  Session s = open(repo);
  s.commit_limit = 2;
  s.reload();
  s.settle();
  ASSERT_EQ(s.commits.size(), 2u);
  s.go_to(*seltra::Oid::parse(ids[1]), "HEAD~5");
  EXPECT_TRUE(s.going_to());
  load_all(s);
  EXPECT_FALSE(s.going_to());
  s.settle();
  ASSERT_TRUE(s.selection);
  ASSERT_LT(s.selection->index, s.commits.size());
  EXPECT_EQ(s.commits[s.selection->index].id.hex(), ids[1]);
  EXPECT_FALSE(s.files.empty());
  s.go_to(*seltra::Oid::parse(ids[6]), "HEAD");
  EXPECT_EQ(*s.selection, Selection::commit(0));
  s.go_to(*seltra::Oid::parse(elsewhere), "lost");
  load_all(s);
  EXPECT_EQ(s.message, "lost is not in the History");
  EXPECT_EQ(s.commits.size(), 7u);
}

// A stash row's files are what its entry saved; three stashes, three rows.
TEST(SessionRevisions, AStashRowShowsWhatItSaved) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("base");
  for (const char* n : {"1", "2"}) {
    repo.write("a.txt", std::string("change ") + n + "\n");
    repo.git_at_clock({"stash", "push", "-q"});
  }
  repo.write("a.txt", "staged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "staged, then changed\n");
  repo.write("new.txt", "new\n");
  repo.git_at_clock({"stash", "push", "-q", "--include-untracked", "-m", "everything"});
  Session s = open(repo);
  ASSERT_EQ(s.stashes.size(), 3u);
  ASSERT_EQ(s.commits.size(), 4u);
  EXPECT_EQ(s.commits[0].labels, std::vector<std::string>{"stash@{0}"});
  EXPECT_EQ(s.commits[0].summary, "On main: everything");
  s.select(Selection::commit(0));
  s.settle();
  std::vector<std::string> labels;
  for (const auto& f : s.files) labels.push_back(seltra::diff::label(f));
  EXPECT_EQ(labels, (std::vector<std::string>{"a.txt", "a.txt (staged)", "new.txt"}));
  EXPECT_EQ(s.files[2].kind, seltra::ChangeKind::Untracked);
  ASSERT_FALSE(s.diffs.empty());
  s.select(Selection::commit(3));
  s.settle();
  EXPECT_EQ(s.commits[3].summary, "base");
  EXPECT_EQ(s.files.size(), 1u);
}

}  // namespace

namespace {

// main: base, then "main work" (checked out); merged (at base); topic,
// unmerged (one commit of its own); origin/feature with no local branch.
struct Branchy {
  Repo origin;
  Repo repo;
  Branchy() {
    origin.write("a.txt", "a\n");
    origin.commit("base");
    origin.git({"checkout", "-q", "-b", "feature"});
    origin.write("f.txt", "feature\n");
    origin.commit("feature work");
    origin.git({"checkout", "-q", "main"});
    repo.git({"remote", "add", "origin", origin.dir().string()});
    repo.git({"fetch", "-q", "origin"});
    repo.git({"checkout", "-q", "-b", "main", "--track", "origin/main"});
    repo.git({"branch", "merged"});
    repo.git({"checkout", "-q", "-b", "topic"});
    repo.write("t.txt", "topic\n");
    repo.commit("topic work");
    repo.git({"checkout", "-q", "main"});
    repo.write("a.txt", "a\nmain\n");
    repo.commit("main work");
  }
};

std::string current(Repo& repo) {
  const auto out = repo.try_git({"symbolic-ref", "--short", "-q", "HEAD"});
  return out.status == 0 ? out.out.substr(0, out.out.size() - 1) : "(detached)";
}

std::string selected_id(const Session& s) {
  if (!s.selection || s.selection->is_working() || s.selection->index >= s.commits.size())
    return "-";
  return s.commits[s.selection->index].id.hex();
}

// Each branch action against git: the checked-out branch after it, the
// status line, the branch list, and the selection on HEAD's commit after a
// change of HEAD.
TEST(SessionBranchActions, AgainstGit) {
  struct Case {
    const char* name;
    std::function<void(Branchy&, Session&)> act;
    std::string branch;   // checked out after
    std::string message;  // the status line's start
    std::function<void(Branchy&, Session&)> check;
  };
  const Case cases[] = {
      {"switch", [](Branchy&, Session& s) { s.switch_("topic"); }, "topic", "on topic",
       [](Branchy& b, Session& s) { EXPECT_EQ(selected_id(s), b.repo.rev("topic")); }},
      {"switch to a remote branch: a local branch made to track it",
       [](Branchy&, Session& s) { s.switch_track("origin/feature"); }, "feature", "on feature",
       [](Branchy& b, Session& s) {
         EXPECT_EQ(b.repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"}),
                   "origin/feature\n");
         EXPECT_EQ(selected_id(s), b.repo.rev("origin/feature"));
       }},
      {"create at a commit, checked out",
       [](Branchy& b, Session& s) {
         s.create_branch_at(" fix ", *seltra::Oid::parse(b.repo.rev("main~1")), true);
       },
       "fix", "on fix, new at ",
       [](Branchy& b, Session& s) {
         EXPECT_EQ(b.repo.rev("fix"), b.repo.rev("main~1"));
         EXPECT_EQ(selected_id(s), b.repo.rev("main~1"));
       }},
      {"create at a commit, not checked out",
       [](Branchy& b, Session& s) {
         s.create_branch_at("later", *seltra::Oid::parse(b.repo.rev("topic")), false);
       },
       "main", "created later at ",
       [](Branchy& b, Session& s) {
         EXPECT_EQ(b.repo.rev("later"), b.repo.rev("topic"));
         EXPECT_EQ(s.question, std::nullopt);
       }},
      {"delete a merged branch", [](Branchy&, Session& s) { s.delete_branch("merged", false); },
       "main", "deleted merged (was ",
       [](Branchy& b, Session&) {
         EXPECT_NE(b.repo.try_git({"rev-parse", "--verify", "-q", "merged"}).status, 0);
       }},
      {"delete an unmerged branch: refused, then asked",
       [](Branchy&, Session& s) { s.delete_branch("topic", false); }, "main",
       "error: The branch 'topic' is not fully merged.",
       [](Branchy& b, Session& s) {
         ASSERT_TRUE(s.question);
         EXPECT_EQ(s.question->kind, Session::Question::Kind::DeleteUnmerged);
         EXPECT_EQ(s.question->name, "topic");
         const std::string was = b.repo.rev("topic");
         s.question.reset();
         s.delete_branch("topic", true);
         s.settle();
         EXPECT_EQ(s.message, "deleted topic (was " + was.substr(0, 8) + ")");
         EXPECT_NE(b.repo.try_git({"rev-parse", "--verify", "-q", "topic"}).status, 0);
       }},
      {"a switch refused by local changes: git's first line, nothing stashed",
       [](Branchy& b, Session& s) {
         b.repo.write("t.txt", "in the way\n");
         s.switch_("topic");
       },
       "main",
       "error: The following untracked working tree files would be overwritten by checkout:",
       [](Branchy& b, Session& s) {
         EXPECT_EQ(s.message.find('\n'), std::string::npos);
         EXPECT_NE(s.said.find("t.txt"), std::string::npos) << s.said;
         EXPECT_EQ(b.repo.git({"stash", "list"}), "");
         EXPECT_EQ(b.repo.git({"status", "--porcelain"}), "?? t.txt\n");
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Branchy b;
    Session s = open(b.repo);
    s.select(Selection::commit(1));
    s.settle();
    c.act(b, s);
    s.settle();
    EXPECT_EQ(current(b.repo), c.branch);
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
    EXPECT_EQ(s.branches.current, c.branch);
    c.check(b, s);
  }
}

// A switch or a stash action whose git is killed once it has done its work
// (a signal, the OOM killer): it says so, and the view is read again, since
// nobody knows how far git went. A switch to a branch at HEAD's commit, or a
// stash entry made or dropped, moves no commit that the idle check would see.
TEST(SessionBranchActions, AKilledOneLeavesTheViewAsTheRepositoryIs) {
  testsupport::GitSpy spy("\"" + testsupport::find_on_path("git") +
                          "\" \"$@\"; st=$?\n"
                          "case \" $* \" in *\" switch \"*|*\" stash push \"*|*\" stash drop \"*)\n"
                          "  kill -9 $$;;\n"
                          "esac\n"
                          "exit $st");
  const struct {
    const char* name;
    std::function<void(Branchy&, Session&)> act;
    const char* message;
    std::function<void(Branchy&, Session&)> check;
  } cases[] = {
      {"a switch", [](Branchy&, Session& s) { s.switch_("merged"); },
       "git switch killed by signal 9",
       [](Branchy&, Session& s) { EXPECT_EQ(s.branches.current, "merged"); }},
      {"a new branch, checked out",
       [](Branchy& b, Session& s) {
         s.create_branch_at("fix", *seltra::Oid::parse(b.repo.rev("main")), true);
       },
       "git switch killed by signal 9",
       [](Branchy&, Session& s) { EXPECT_EQ(s.branches.current, "fix"); }},
      {"a stash made",
       [](Branchy& b, Session& s) {
         b.repo.write("a.txt", "changed\n");
         s.push_stash("");
       },
       "git stash killed by signal 9",
       [](Branchy&, Session& s) {
         EXPECT_EQ(s.stashes.size(), 1u);
         ASSERT_FALSE(s.commits.empty());
         EXPECT_EQ(s.commits[0].labels, std::vector<std::string>{"stash@{0}"});
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Branchy b;
    Session s = open(b.repo);
    s.select(Selection::commit(1));
    s.settle();
    c.act(b, s);
    s.settle();
    EXPECT_EQ(s.message.rfind(c.message, 0), 0u) << s.message;
    c.check(b, s);
  }
}

// The stash window's actions against git: apply with the index, pop, a pop
// that conflicts (the entry kept), drop, an index git can't restore, a
// stash changed by another program, and Z with an untracked file.
TEST(SessionStashActions, AgainstGit) {
  Repo repo;
  repo.write("parse.c", "one\n");
  repo.write("other.c", "other\n");
  repo.commit("base");
  auto open_stashes = [&] {
    Session s = open(repo);
    EXPECT_FALSE(s.stashes.empty());
    return s;
  };
  auto entry = [&](Session& s, std::size_t n) { return s.stashes.at(n).id; };

  // Apply with the index: the staged change comes back staged.
  repo.write("parse.c", "staged\n");
  repo.git({"add", "parse.c"});
  repo.write("other.c", "unstaged\n");
  repo.git_at_clock({"stash", "push", "-q"});
  {
    Session s = open_stashes();
    s.apply_stash(0, entry(s, 0), false, true);
    s.settle();
    EXPECT_EQ(s.message, "applied stash@{0}");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), " M other.c\nM  parse.c\n");
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gd"}), "stash@{0}\n");
  }
  // Pop: applied and gone from the stash.
  repo.git({"reset", "-q", "--hard"});
  {
    Session s = open_stashes();
    s.apply_stash(0, entry(s, 0), true, true);
    s.settle();
    EXPECT_EQ(s.message, "popped stash@{0}");
    EXPECT_EQ(repo.git({"stash", "list"}), "");
    EXPECT_TRUE(s.stashes.empty());
    EXPECT_EQ(s.commits.size(), 1u);  // its row is gone
  }
  // A pop that conflicts keeps the entry and says where.
  repo.git({"stash", "push", "-q"});
  repo.write("parse.c", "committed meanwhile\n");
  repo.commit("meanwhile");
  {
    Session s = open_stashes();
    s.apply_stash(0, entry(s, 0), true, false);
    s.settle();
    EXPECT_EQ(s.message, "pop conflicted in parse.c \u2014 stash@{0} kept");
    EXPECT_EQ(repo.git({"stash", "list", "--format=%gd"}), "stash@{0}\n");
    EXPECT_EQ(s.stashes.size(), 1u);
  }
  repo.git({"reset", "-q", "--hard"});
  // An index git can't restore: asked, nothing applied; then without it.
  {
    Session s = open_stashes();
    s.apply_stash(0, entry(s, 0), false, true);
    s.settle();
    ASSERT_TRUE(s.question) << s.message;
    EXPECT_EQ(s.question->kind, Session::Question::Kind::ApplyWithoutIndex);
    EXPECT_EQ(s.question->name, "stash@{0}");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
  }
  // Drop, by the id shown: another program's push since makes it refuse.
  {
    Session s = open_stashes();
    const seltra::Oid shown = entry(s, 0);
    repo.write("other.c", "another\n");
    repo.git_at_clock({"stash", "push", "-q"});
    s.drop_stash(0, shown);
    s.settle();
    EXPECT_EQ(s.message, "the stash changed: stash@{0} is no longer " + shown.short_hex());
    EXPECT_EQ(testsupport::lines(repo.git({"stash", "list"})).size(), 2u);
    s.reload();
    s.settle();
    const seltra::Oid newest = entry(s, 0);
    s.drop_stash(0, newest);
    s.settle();
    EXPECT_EQ(s.message, "dropped stash@{0} (was " + newest.short_hex() + ")");
    EXPECT_EQ(repo.rev("stash@{0}"), shown.hex());
  }
  // Z: everything saved, the untracked file too, with the message given.
  repo.git({"stash", "clear"});
  repo.write("new.txt", "untracked\n");
  repo.write("other.c", "changed\n");
  {
    Session s = open(repo);
    s.push_stash("-m looks like an option");
    s.settle();
    EXPECT_EQ(s.message,
              "Saved working directory and index state On main: -m looks like an option");
    EXPECT_EQ(repo.git({"status", "--porcelain"}), "");
    EXPECT_EQ(repo.git({"stash", "show", "--include-untracked", "--name-only", "stash@{0}"}),
              "new.txt\nother.c\n");
    ASSERT_EQ(s.stashes.size(), 1u);
    ASSERT_FALSE(s.commits.empty());
    EXPECT_EQ(s.commits[0].labels, std::vector<std::string>{"stash@{0}"});
  }
}

}  // namespace
