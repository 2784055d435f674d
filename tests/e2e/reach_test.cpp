// Every commit within reach in the real program, with the History cut at a
// small limit (the test build's SELTRA_TEST_COMMIT_LIMIT): End twice goes
// to the root commit, and a view limited to a file deleted long ago lists
// its commits instead of an empty History.

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "fixture.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

struct Running {
  Pty pty;
  Running(const Repo& repo, const std::string& limit, std::vector<std::string> args = {})
      : pty(with_bin(std::move(args)), 100, 30, repo.dir(), {{"SELTRA_TEST_COMMIT_LIMIT", limit}}) {
    EXPECT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
  }
  static std::vector<std::string> with_bin(std::vector<std::string> args) {
    args.insert(args.begin(), SELTRA_HOOKED_BIN);
    return args;
  }
  bool until(const std::function<bool(const VScreen&)>& done) {
    bool ok = pty.wait_for(done);
    if (!ok) ADD_FAILURE() << "screen:\n" << pty.screen().dump();
    return ok;
  }
  // The text of the History row drawn reversed, or "".
  static std::string selected(const VScreen& v) {
    for (int y = 1; y < 14; ++y)
      if (v.cell(3, y).reverse) return v.row(y);
    return "";
  }
  void quit() {
    pty.send("q");
    auto exit = pty.wait_exit();
    ASSERT_TRUE(exit);
    EXPECT_TRUE(exit->exited(0)) << *exit;
  }
};

TEST(Reach, EndTwiceGoesToTheRootCommit) {
  Repo repo;
  for (int i = 0; i < 40; ++i) {
    repo.write("a.txt", std::to_string(i) + "\n");
    repo.commit("c" + std::to_string(i) + " done");
  }
  Running app(repo, "20");
  app.until([](const VScreen& v) { return v.contains("20 commits") && v.contains("more below"); });
  // The first End goes to the last row loaded, the second loads the rest.
  app.pty.send("G");
  app.until(
      [](const VScreen& v) { return Running::selected(v).find("c20 done") != std::string::npos; });
  app.pty.send("G");
  app.until([](const VScreen& v) {
    return Running::selected(v).find("c0 done") != std::string::npos && v.contains("40 commits");
  });
  EXPECT_FALSE(app.pty.screen().contains("more below"));
  // Its file is shown (the Files pane fills once the commit's tree diff is
  // read, beside the keys).
  app.until([](const VScreen& v) { return v.contains("+ a.txt"); });
  app.quit();
}

// A History search that finds nothing in the rows loaded says so; Enter
// searches on through the rest of the history, keys answered meanwhile.
TEST(Reach, ASearchPastTheLoadedRowsFindsTheCommit) {
  Repo repo;
  repo.write("a.txt", "0\n");
  repo.commit("Initial revision of the tool");
  for (int i = 0; i < 60; ++i) {
    repo.write("a.txt", std::to_string(i) + "\n");
    repo.commit("c" + std::to_string(i) + " done");
  }
  Running app(repo, "20");
  app.until([](const VScreen& v) { return v.contains("20 commits") && v.contains("more below"); });
  app.pty.type("/Initial revision of");
  app.until([](const VScreen& v) {
    return v.row(29).find("no match in the 20 loaded commits \u2014 Enter searches on") !=
           std::string::npos;
  });
  app.pty.send("\r");
  app.until([](const VScreen& v) {
    return Running::selected(v).find("Initial revision of the tool") != std::string::npos &&
           v.row(29).find("match 1 of 1") != std::string::npos;
  });
  EXPECT_FALSE(app.pty.screen().contains("more below"));
  app.quit();
}

TEST(Reach, ADeletedFileListsItsCommits) {
  Repo repo;
  repo.write("d.c", "one\n");
  repo.commit("add d.c");
  repo.write("d.c", "two\n");
  repo.commit("change d.c");
  // A branch that changes it apart and is never merged.
  repo.git({"branch", "aside"});
  repo.write("other.txt", "x\n");
  repo.commit("other");
  repo.remove("d.c");
  repo.commit("delete d.c");
  repo.git({"checkout", "-q", "aside"});
  repo.write("d.c", "aside\n");
  repo.commit("change d.c aside");
  repo.git({"checkout", "-q", "main"});
  for (int i = 0; i < 30; ++i) {
    repo.write("other.txt", std::to_string(i) + "\n");
    repo.commit("other " + std::to_string(i));
  }
  const auto expected = testsupport::lines(repo.git({"log", "--all", "--format=%s", "--", "d.c"}));
  ASSERT_EQ(expected.size(), 4u);

  Running app(repo, "4", {"d.c"});
  app.until([](const VScreen& v) { return v.contains("4 commits touching d.c"); });
  const VScreen& v = app.pty.screen();
  for (std::size_t i = 0; i < expected.size(); ++i) {
    SCOPED_TRACE(expected[i]);
    EXPECT_NE(v.row(1 + static_cast<int>(i)).find(" " + expected[i] + "  "), std::string::npos)
        << v.dump();
  }
  EXPECT_FALSE(v.contains("more below"));
  // The first row is selected, with its file.
  EXPECT_NE(Running::selected(v).find(expected[0]), std::string::npos);
  EXPECT_TRUE(app.until([](const VScreen& s) { return s.contains("│~ d.c "); }));
  app.quit();
}

}  // namespace
