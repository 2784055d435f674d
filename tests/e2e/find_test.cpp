// The finding and reading keys in the real program: search with a paste in
// the prompt, copying an id through the terminal, the help window, and the
// command line's --help.

#include <gtest/gtest.h>

#include <fstream>

#include "fixture.hpp"
#include "process.hpp"
#include "pty.hpp"

namespace {

using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

// Four commits, newest first: tidy, refactor lexer, docs update, add parser.
struct History {
  Repo repo;
  History() {
    repo.write("parser.c", "int parse;\n");
    repo.commit("add parser");
    repo.write("readme", "read me\n");
    repo.commit("docs update");
    repo.write("lexer.c", "int lex;\n");
    repo.commit("refactor lexer");
    repo.write("readme", "read me first\n");
    repo.commit("tidy");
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
  // The History row that is drawn reversed (1 is the first), or 0.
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

TEST(Find, SearchMovesAsTypedAndIgnoresAPaste) {
  History h;
  Running app(h.repo);
  struct Step {
    std::string keys;
    int row;             // the selected History row afterwards
    std::string bottom;  // how the bottom line starts
  };
  const Step steps[] = {
      {"/", 1, "/\u258c"},
      {"\x1b[200~docs\x1b[201~", 1, "/\u258c"},  // a paste types nothing
      {"lex", 2, "/lex\u258c"},
      {"z", 1, "/lexz\u258c   no match for lexz"},
      {"\x7f", 2, "/lex\u258c"},  // Backspace finds it again
      {"\r", 2, "4 commits"},     // Enter keeps it
      {"/add", 4, "/add\u258c"},
      {"\x1b", 2, "4 commits"},    // Esc goes back
      {"n", 2, "search wrapped"},  // lex: the only match is where it is
      {"/DOCS", 2, "/DOCS\u258c   no match for DOCS"},
      {"\x1b", 2, "4 commits"},
      {"/do", 3, "/do\u258c"},
      {"\r", 3, "4 commits"},
      {"G", 4, "4 commits"},
      {"N", 3, "4 commits"},
  };
  // Each step changes the screen, so that waiting for its result cannot
  // pass on the screen of the step before (and a lone Esc is a key only
  // once nothing follows it for a moment).
  for (const auto& step : steps) {
    SCOPED_TRACE(step.keys);
    app.pty.send(step.keys);
    app.until([&](const VScreen& v) {
      return Running::selected(v) == step.row && v.row(29).rfind(step.bottom, 0) == 0;
    });
  }
  app.quit();
}

TEST(Find, YWritesTheIdOnceAsOsc52) {
  History h;
  Running app(h.repo);
  app.pty.send("jy");
  const std::string id = h.repo.rev("HEAD~1");
  app.until([&](const VScreen& v) { return v.row(29).rfind("copied " + id, 0) == 0; });
  const std::string encoded = testsupport::run({"base64", "-w0"}, {}, id).out;
  const std::string& out = app.pty.output();
  const std::string sequence = "\x1b]52;c;" + encoded + "\x1b\\";
  const std::size_t at = out.find("\x1b]52;");
  ASSERT_NE(at, std::string::npos);
  EXPECT_EQ(out.substr(at, sequence.size()), sequence);
  EXPECT_EQ(out.find("\x1b]52;", at + 1), std::string::npos);
  app.quit();
}

TEST(Find, HelpWindowOpensAndAnyKeyOnlyClosesIt) {
  History h;
  Running app(h.repo);
  app.pty.send("?");
  // Its first lines (the list is longer than the screen, and scrolls).
  app.until([](const VScreen& v) { return v.contains("Keys") && v.contains("Up, k"); });
  app.pty.send("q");  // closes the window, does not quit
  app.until([](const VScreen& v) { return !v.contains("Up, k"); });
  EXPECT_FALSE(app.pty.wait_exit(std::chrono::milliseconds{300}));
  EXPECT_EQ(Running::selected(app.pty.screen()), 1);
  app.quit();
}

TEST(Find, HelpAndVersionFlagsUnlessAPathHasTheirName) {
  History h;
  for (const char* flag : {"--help", "-h"}) {
    const auto usage = testsupport::run({SELTRA_BIN, flag}, h.repo.dir());
    EXPECT_EQ(usage.status, 0);
    EXPECT_EQ(usage.out.rfind("usage: seltra [revision ...] [--] [path ...]\n", 0), 0u)
        << usage.out;
    EXPECT_EQ(usage.err, "");
  }
  const auto version = testsupport::run({SELTRA_BIN, "--version"}, h.repo.dir());
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("seltra ", 0), 0u);
  EXPECT_EQ(version.out.back(), '\n');

  // A file called --help is a path like any other: the view is limited to it.
  h.repo.write("--help", "not a flag\n");
  h.repo.commit("a file with a strange name");
  Running app(h.repo, {"--help"});
  app.until([](const VScreen& v) { return v.contains("a file with a strange name"); });
  EXPECT_FALSE(app.pty.screen().contains("tidy"));
  app.quit();
}

}  // namespace
