// Branches, tags, stashes and the revisions of the command line in the real
// program: a History of just the revisions named, HEAD's label and the key
// that goes to it.

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "process.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

// main: base, shared, main one, main two (checked out); feature from shared:
// feature one, feature two; tag v1 on shared.
struct Branched {
  Repo repo;
  Branched() {
    repo.write("a.txt", "a\n");
    repo.commit("base");
    repo.write("a.txt", "a\nb\n");
    repo.commit("shared");
    repo.git({"tag", "v1"});
    repo.git({"checkout", "-q", "-b", "feature"});
    repo.write("f.txt", "f\n");
    repo.commit("feature one");
    repo.write("f.txt", "f\ng\n");
    repo.commit("feature two");
    repo.git({"checkout", "-q", "main"});
    repo.write("m.txt", "m\n");
    repo.commit("main one");
    repo.write("m.txt", "m\nn\n");
    repo.commit("main two");
  }
};

struct Running {
  Pty pty;
  explicit Running(const Repo& repo, std::vector<std::string> args = {})
      : pty(with_bin(std::move(args)), 100, 30, repo.dir()) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  }
  static std::vector<std::string> with_bin(std::vector<std::string> args) {
    args.insert(args.begin(), SELTRA_BIN);
    return args;
  }
  bool until(const std::function<bool(const VScreen&)>& done) {
    bool ok = pty.wait_for(done);
    if (!ok) ADD_FAILURE() << "screen:\n" << pty.screen().dump();
    return ok;
  }
  bool until_text(const std::string& text) {
    return until([&](const VScreen& v) { return v.contains(text); });
  }
  // The History row drawn reversed (1 is the first), or 0.
  static int selected(const VScreen& v) {
    for (int y = 1; y < 14; ++y)
      if (v.cell(3, y).reverse) return y;
    return 0;
  }
  void quit() {
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
  }
};

// Revisions on the command line choose the History: the status line says
// which, r keeps them, and @ says when HEAD is not among the rows.
TEST(Revisions, AHistoryOfJustTheRevisionsNamed) {
  Branched b;
  Running app(b.repo, {"feature"});
  ASSERT_TRUE(app.until([](const VScreen& v) {
    return v.row(29).rfind("feature \u2014 4 commits   tab panes", 0) == 0;
  }));
  const VScreen& s = app.pty.screen();
  EXPECT_NE(s.row(1).find("[feature] feature two"), std::string::npos) << s.dump();
  EXPECT_FALSE(s.contains("main two"));
  EXPECT_NE(s.row(3).find("[v1] shared"), std::string::npos) << s.dump();
  app.pty.send("r");
  app.until([](const VScreen& v) {
    return v.row(29).rfind("feature \u2014 4 commits", 0) == 0 && !v.contains("main two");
  });
  // The reload's frame looks as the one before it: it is waited for.
  ASSERT_TRUE(app.pty.settle());
  app.pty.send("@");
  app.until_text("HEAD is not in the History");
  EXPECT_EQ(Running::selected(s), 1);
  app.quit();

  Running range(b.repo, {"v1..feature", "main"});
  range.until([](const VScreen& v) {
    return v.row(29).rfind("v1..feature, main \u2014 4 commits", 0) == 0;
  });
  EXPECT_FALSE(range.pty.screen().contains("shared"));
  EXPECT_TRUE(range.pty.screen().contains("main one"));
  range.quit();
}

// A revision before "--" that names nothing ends the program before the
// terminal is touched, in git's words.
TEST(Revisions, ABadRevisionIsRefusedBeforeTheTerminal) {
  Branched b;
  Pty pty({SELTRA_BIN, "main", "no-such-branch", "--", "a.txt"}, 80, 24, b.repo.dir());
  auto exit = pty.wait_exit();
  ASSERT_TRUE(exit);
  EXPECT_TRUE(exit->exited(1)) << *exit;
  EXPECT_EQ(pty.output(), "bad revision 'no-such-branch'\r\n");
  EXPECT_TRUE(testsupport::same_modes(pty.initial_modes(), pty.modes()));
  // The word reaches standard error neutralised, as every text there.
  const auto hostile = testsupport::run({SELTRA_BIN, "\x1b[2Jx", "--"}, b.repo.dir());
  EXPECT_EQ(hostile.status, 1);
  EXPECT_EQ(hostile.out, "");
  EXPECT_EQ(hostile.err, "bad revision '\u241b[2Jx'\n");
}

// The checked-out branch's label is "[@main]"; a detached HEAD has its own
// "[HEAD]" label; @ selects HEAD's commit.
TEST(Revisions, HeadsLabelAndTheKeyThatGoesThere) {
  Branched b;
  {
    Running app(b.repo);
    const VScreen& s = app.pty.screen();
    app.until_text("[@main] main two");
    EXPECT_TRUE(s.contains("[feature] feature two")) << s.dump();
    app.pty.send("jjj");
    app.until([](const VScreen& v) { return Running::selected(v) == 4; });
    app.pty.send("@");
    app.until([](const VScreen& v) { return Running::selected(v) == 1; });
    app.quit();
  }
  b.repo.git({"checkout", "-q", "--detach", "feature~1"});
  Running app(b.repo);
  const VScreen& s = app.pty.screen();
  app.until_text("[HEAD] feature one");
  EXPECT_TRUE(s.contains("[main] main two")) << s.dump();
  EXPECT_FALSE(s.contains("[@"));
  app.pty.send("@");
  app.until([&](const VScreen& v) {
    const int row = Running::selected(v);
    return row > 0 && v.row(row).find("[HEAD] feature one") != std::string::npos;
  });
  app.quit();
}

}  // namespace

namespace {

// main (checked out): base, main work; merged at base; topic with a
// commit of its own; origin/feature without a local branch; a stash of a
// change to parse.c.
struct Windows {
  Repo origin;
  Repo repo;
  Windows() {
    origin.write("parse.c", "one\n");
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
    repo.write("m.txt", "main\n");
    repo.commit("main work");
    repo.write("parse.c", "stashed\n");
    repo.git_at_clock({"stash", "push", "-q", "-m", "saved"});
  }
};

std::string current(Repo& repo) {
  const auto out = repo.try_git({"symbolic-ref", "--short", "-q", "HEAD"});
  return out.status == 0 ? out.out.substr(0, out.out.size() - 1) : "(detached)";
}

// One key sequence and the text it waits for, in turn.
struct Step {
  std::string keys;
  std::string shown;
};

// The windows' actions through their keys, each against git afterwards.
TEST(Windows, TheirActionsAgainstGit) {
  struct Case {
    const char* name;
    std::function<void(Windows&)> setup;
    std::vector<Step> steps;
    std::function<void(Windows&, const VScreen&)> check;
  };
  const Case cases[] = {
      {"switch",
       {},
       {{"B", "References"}, {"/topic\r", "/topic"}, {"\r", "on topic"}},
       [](Windows& w, const VScreen&) { EXPECT_EQ(current(w.repo), "topic"); }},
      {"switch to a remote branch: a tracking branch, not detached",
       {},
       {{"B", "References"}, {"/origin/feature\r", "/origin/feature"}, {"\r", "on feature"}},
       [](Windows& w, const VScreen& s) {
         EXPECT_EQ(current(w.repo), "feature");
         EXPECT_EQ(w.repo.git({"rev-parse", "--abbrev-ref", "feature@{upstream}"}),
                   "origin/feature\n");
         EXPECT_TRUE(s.contains("[@feature]")) << s.dump();
       }},
      {"create at the selected commit",
       {},
       {{"jjj", ""}, {"B", "References"}, {"n", "new branch at "}, {"fix\r", "on fix, new at "}},
       [](Windows& w, const VScreen&) {
         EXPECT_EQ(current(w.repo), "fix");
         EXPECT_EQ(w.repo.rev("fix"), w.repo.rev("main~1"));
       }},
      {"delete merged",
       {},
       {{"B", "References"}, {"/merged\r", "/merged"}, {"D", "deleted merged (was "}},
       [](Windows& w, const VScreen&) {
         EXPECT_NE(w.repo.try_git({"rev-parse", "--verify", "-q", "merged"}).status, 0);
       }},
      {"delete unmerged: n keeps it, then y deletes it",
       {},
       {{"B", "References"},
        {"/topic\r", "/topic"},
        {"D", "delete unmerged branch topic? y/N"},
        {"n", "kept"},
        {"D", "delete unmerged branch topic? y/N"},
        {"y", "deleted topic (was "}},
       [](Windows& w, const VScreen&) {
         EXPECT_NE(w.repo.try_git({"rev-parse", "--verify", "-q", "topic"}).status, 0);
       }},
      {"a switch refused by local changes",
       [](Windows& w) { w.repo.write("t.txt", "in the way\n"); },
       {{"B", "References"},
        {"/topic\r", "/topic"},
        {"\r", "error: The following untracked working tree files would be overwritten"}},
       [](Windows& w, const VScreen& s) {
         EXPECT_EQ(current(w.repo), "main");
         EXPECT_TRUE(s.contains("References")) << s.dump();  // still in the window
         EXPECT_EQ(w.repo.git({"stash", "list", "--format=%gd"}), "stash@{0}\n");
       }},
      {"apply with the index",
       {},
       {{"z", "Stashes"}, {"a", "applied stash@{0}"}},
       [](Windows& w, const VScreen&) {
         EXPECT_EQ(w.repo.git({"status", "--porcelain"}), " M parse.c\n");
         EXPECT_EQ(w.repo.git({"stash", "list", "--format=%gd"}), "stash@{0}\n");
       }},
      {"pop with a conflict keeps the stash",
       [](Windows& w) {
         w.repo.write("parse.c", "committed meanwhile\n");
         w.repo.commit("meanwhile");
       },
       {{"z", "Stashes"}, {"p", "pop conflicted in parse.c \u2014 stash@{0} kept"}},
       [](Windows& w, const VScreen&) {
         EXPECT_EQ(w.repo.git({"stash", "list", "--format=%gd"}), "stash@{0}\n");
       }},
      {"drop after its question",
       {},
       {{"z", "Stashes"},
        {"D", "drop stash@{0}: On main: saved? y/N"},
        {"y", "dropped stash@{0} (was "}},
       [](Windows& w, const VScreen& s) {
         EXPECT_EQ(w.repo.git({"stash", "list"}), "");
         EXPECT_FALSE(s.contains("[stash@{0}]")) << s.dump();
       }},
      {"Z with an untracked file",
       [](Windows& w) { w.repo.write("new.txt", "untracked\n"); },
       {{"Z", "stash message: "},
        {"wip\r", "Saved working directory and index state On main: wip"}},
       [](Windows& w, const VScreen& s) {
         EXPECT_EQ(w.repo.git({"status", "--porcelain"}), "");
         EXPECT_EQ(w.repo.git({"stash", "show", "--include-untracked", "--name-only"}),
                   "new.txt\n");
         EXPECT_TRUE(s.contains("[stash@{0}] On main: wip")) << s.dump();
         EXPECT_TRUE(s.contains("[stash@{1}] On main: saved")) << s.dump();
       }},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Windows w;
    if (c.setup) c.setup(w);
    Running app(w.repo);
    for (const Step& step : c.steps) {
      SCOPED_TRACE(step.keys);
      // Typed a key at a time: a burst with a line break is a paste.
      app.pty.type(step.keys);
      if (!step.shown.empty()) {
        ASSERT_TRUE(app.until_text(step.shown));
      } else {
        app.pty.settle();
      }
    }
    c.check(w, app.pty.screen());
    app.pty.send("\x1b");  // closes a window still open
    app.pty.settle();
    app.quit();
  }
}

}  // namespace
