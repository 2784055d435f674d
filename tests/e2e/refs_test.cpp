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
