// The s key changes exactly what the screen shows, and nothing in the work
// tree can stop the program: each row builds a hostile work tree, copies it
// as a twin, runs seltra in a pseudo-terminal with the row's keys, runs what
// git itself would do in the twin, and compares the two indexes and
// statuses; git fsck must pass and q must end the program at once.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>

#include "fixture.hpp"
#include "process.hpp"
#include "pty.hpp"

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testsupport::Pty;
using testsupport::Repo;
using testsupport::VScreen;

constexpr int kCols = 100, kRows = 50;
const std::string kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";
const std::string kLookalike = "\xef\xbf\xbd\xef\xbf\xbd.txt";  // U+FFFD twice: valid UTF-8

std::string git_in(const fs::path& dir, const std::vector<std::string>& args) {
  std::vector<std::string> argv = {"git", "-C", dir.string()};
  argv.insert(argv.end(), args.begin(), args.end());
  const auto out = testsupport::run(argv);
  EXPECT_EQ(out.status, 0) << out.err;
  return out.out;
}

// f.txt changed on two branches and merged: three stages and markers.
void conflict(Repo& r) {
  r.write("f.txt", "base\n");
  r.commit("f");
  r.git({"switch", "-q", "-c", "other"});
  r.write("f.txt", "theirs\n");
  r.commit("theirs");
  r.git({"switch", "-q", "main"});
  r.write("f.txt", "ours\n");
  r.commit("ours");
  EXPECT_NE(r.try_git({"merge", "-q", "other"}).status, 0);
}

// A submodule "sub" of a repository that lives as long as the test.
void add_submodule(Repo& r, const Repo& inner) {
  r.git(
      {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.dir().string(), "sub"});
  r.commit("add sub");
}

struct Row {
  const char* name;
  std::function<void(Repo&, Repo& inner)> setup;
  std::string keys;
  std::string message;                         // the status line's start after the keys
  std::vector<std::vector<std::string>> twin;  // what git does in the twin
  std::vector<std::string> shown;              // texts the first frame must show
  std::vector<std::string> not_shown;          // and must not
};

TEST(Safety, WhatSChangesIsWhatTheScreenShows) {
  const Row rows[] = {
      {"a name that is no UTF-8 beside its look-alike",
       [](Repo& r, Repo&) {
         r.write("\xff\xfe.txt", "bytes\n");
         r.write(kLookalike, "look-alike\n");
       },
       "\tjs",
       "staged " + kLookalike,
       {{"add", "--", "\xff\xfe.txt"}},
       {"+bytes"},
       {}},
      {"unstage a staged rename",
       [](Repo& r, Repo&) {
         r.git({"mv", "old.txt", "new.txt"});
       },
       "s",
       "unstaged new.txt",
       {{"reset", "-q", "--", "new.txt", "old.txt"}},
       {},
       {}},
      {"a file replaced by a link",
       [](Repo& r, Repo&) {
         r.remove("old.txt");
         fs::create_symlink("elsewhere", r.dir() / "old.txt");
       },
       "s",
       "staged old.txt",
       {{"add", "--", "old.txt"}},
       {"-one", "+elsewhere"},
       {"new file mode", "diff --git"}},
      {"diff.submodule=log between two files",
       [](Repo& r, Repo& inner) {
         add_submodule(r, inner);
         testsupport::run({"git", "-C", (r.dir() / "sub").string(), "commit", "-q", "--allow-empty",
                           "-m", "moved"});
         r.git({"config", "diff.submodule", "log"});
         r.write("a.txt", "a\n");
         r.write("old.txt", "one changed\n");
       },
       "s",
       "staged a.txt",
       {{"add", "--", "a.txt"}},
       {"Subproject commit"},
       {"Submodule sub", "> moved"}},
      {"the unstaged side of a conflict",
       [](Repo& r, Repo&) { conflict(r); },
       "s",
       "f.txt still has conflict markers",
       {},
       {"<<<<<<< HEAD"},
       {}},
      {"the staged side of a conflict",
       [](Repo& r, Repo&) { conflict(r); },
       "js",
       "f.txt is unmerged: resolve it first",
       {},
       {},
       {}},
      {"an untracked file named -",
       [](Repo& r, Repo&) { r.write("-", "dash\n"); },
       "s",
       "staged -",
       {{"add", "--", "-"}},
       {"+dash"},
       {}},
      {"a submodule with changes inside it only",
       [](Repo& r, Repo& inner) {
         add_submodule(r, inner);
         r.write("sub/i.txt", "changed inside\n");
       },
       "s",
       "nothing staged: git add left sub as it was",
       {},
       {},
       {}},
      {"a link to a FIFO",
       [](Repo& r, Repo&) {
         ASSERT_EQ(::mkfifo((r.dir() / ".git/fifo").c_str(), 0600), 0);
         fs::create_symlink(".git/fifo", r.dir() / "to_fifo");
       },
       "",
       "",
       {},
       {"+.git/fifo"},
       {}},
      {"a link to the terminal",
       [](Repo& r, Repo&) { fs::create_symlink("/dev/tty", r.dir() / "to_tty"); },
       "",
       "",
       {},
       {"+/dev/tty"},
       {}},
      {"a link to standard input",
       [](Repo& r, Repo&) { fs::create_symlink("/proc/self/fd/0", r.dir() / "to_stdin"); },
       "",
       "",
       {},
       {"+/proc/self/fd/0"},
       {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Repo repo, inner;
    inner.write("i.txt", "inner\n");
    inner.commit("inner");
    repo.git({"config", "core.symlinks", "true"});
    repo.write("old.txt", "one\n");
    repo.commit("base");
    row.setup(repo, inner);
    testsupport::TempDir twin_dir;
    const fs::path twin = twin_dir.path() / "twin";
    ASSERT_EQ(testsupport::run({"cp", "-a", repo.dir().string(), twin.string()}).status, 0);
    for (const auto& args : row.twin) git_in(twin, args);

    Pty pty({SELTRA_BIN}, kCols, kRows, repo.dir());
    ASSERT_TRUE(pty.wait_for_text(kKeyLine)) << pty.screen().dump();
    for (const auto& text : row.shown)
      EXPECT_TRUE(pty.screen().contains(text)) << text << "\n" << pty.screen().dump();
    for (const auto& text : row.not_shown) EXPECT_FALSE(pty.screen().contains(text)) << text;
    pty.send(row.keys);
    if (!row.message.empty()) {
      EXPECT_TRUE(pty.wait_for([&](const VScreen& v) {
        return v.row(kRows - 1).rfind(row.message, 0) == 0;
      })) << pty.screen().dump();
    }

    EXPECT_EQ(git_in(repo.dir(), {"ls-files", "-s"}), git_in(twin, {"ls-files", "-s"}));
    EXPECT_EQ(git_in(repo.dir(), {"status", "--porcelain=v1", "-z"}),
              git_in(twin, {"status", "--porcelain=v1", "-z"}));
    const auto fsck = repo.try_git({"fsck", "--no-progress"});
    EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;

    const auto start = std::chrono::steady_clock::now();
    pty.send("q");
    const auto exit = pty.wait_exit(5s);
    ASSERT_TRUE(exit) << "q did not end the program\n" << pty.screen().dump();
    EXPECT_TRUE(exit->exited(0)) << *exit;
    const auto took = std::chrono::steady_clock::now() - start;
    // q is handled at once; the bound leaves room for a loaded machine.
    EXPECT_LT(took, 3s) << std::chrono::duration_cast<std::chrono::milliseconds>(took).count()
                        << " ms";
  }
}

}  // namespace
