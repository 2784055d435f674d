// Entries that are not plain files or plain diffs: untracked links and
// special files, conflicted files, type changes, submodules under every
// diff.submodule form, names that read as patterns, bytes that are no UTF-8.

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>

#include "entry_print.hpp"
#include "fixture.hpp"
#include "seltra/worktree.hpp"
#include "worktree/diff_reader.hpp"

namespace {

namespace fs = std::filesystem;
namespace worktree = seltra::worktree;
using seltra::ChangeKind;
using seltra::Hunk;
using seltra::Paths;
using testsupport::Repo;
using worktree::Entry;
using worktree::Side;

worktree::Changes status(Repo& repo, const Paths& paths = {}) {
  auto text = worktree::raw_status(repo.dir(), paths);
  EXPECT_TRUE(text) << text.error().text;
  return worktree::parse(text ? *text : "");
}

// git's own hunks for a new file or link at `path` under `dir`, without
// patches (what an untracked entry shows).
std::vector<Hunk> git_new_file(const fs::path& dir, const std::string& path) {
  auto out =
      testsupport::run({"git", "-C", dir.string(), "diff", "--no-index", "--", "/dev/null", path});
  auto hunks = worktree::split_hunks(out.out);
  for (auto& h : hunks) h.patch.reset();
  return hunks;
}

// A process stuck in open() or read() fails the test instead of hanging it.
struct Watchdog {
  explicit Watchdog(unsigned seconds) { ::alarm(seconds); }
  ~Watchdog() { ::alarm(0); }
  Watchdog(const Watchdog&) = delete;
  Watchdog& operator=(const Watchdog&) = delete;
};

// Untracked entries are looked at with lstat before anything reads them: a
// link is its target text, as git shows a link, whatever it points to (a
// FIFO, the terminal, this process's own input); what is not a regular file
// is never opened (a folder lists its untracked files, as git ls-files
// does); a regular file, "-" and a name that is no UTF-8 included, is git's
// diff of it.
TEST(UntrackedEntry, LinksAndSpecialFilesAreNeverOpened) {
  const Watchdog watchdog(60);
  Repo repo;
  repo.write("base.txt", "base\n");
  repo.commit("base");
  ASSERT_EQ(::mkfifo((repo.dir() / "fifo").c_str(), 0600), 0);
  const Hunk kNotRegular{"not a regular file", {}, std::nullopt};
  struct Case {
    const char* name;
    std::string path;
    std::string link_target;  // empty: not a link
    std::function<void()> make;
    std::optional<Hunk> single;  // expected single hunk; otherwise git's diff
  };
  const Case cases[] = {
      {"link to a FIFO", "to_fifo", "fifo", {}, {}},
      {"link to the terminal", "to_tty", "/dev/tty", {}, {}},
      {"link to standard input", "to_stdin", "/proc/self/fd/0", {}, {}},
      {"link whose target has a line feed", "two_lines", "a\nb", {}, {}},
      {"a FIFO", "fifo", "", {}, kNotRegular},
      {"a folder: the untracked files in it", "folder/", "",
       [&] {
         repo.write("folder/inner.txt", "x\n");
         repo.write("folder/deeper/b.txt", "x\n");
         repo.write("folder/ignored.o", "x\n");
         repo.write(".git/info/exclude", "*.o\n");
       },
       Hunk{"untracked folder: 2 files",
            {{"folder/deeper/b.txt", seltra::LineKind::Added},
             {"folder/inner.txt", seltra::LineKind::Added}},
            std::nullopt}},
      {"a file named -", "-", "", [&] { repo.write("-", "dash\n"); }, {}},
      {"a name that is no UTF-8",
       "\xff\xfe.txt",
       "",
       [&] { repo.write("\xff\xfe.txt", "bytes \xe9\n"); },
       {}},
      {"a binary file", "bin", "", [&] { repo.write("bin", std::string("a\0b\n", 4)); },
       Hunk{"binary file", {}, std::nullopt}},
  };
  testsupport::TempDir scratch;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::vector<Hunk> expected;
    if (!c.link_target.empty()) {
      fs::create_symlink(c.link_target, repo.dir() / c.path);
      // The same link where its target means nothing.
      fs::create_symlink(c.link_target, scratch.path() / c.path);
      expected = git_new_file(scratch.path(), c.path);
      ASSERT_EQ(expected.size(), 1u);
    } else if (c.make) {
      c.make();
    }
    if (c.single) {
      expected = {*c.single};
    } else if (c.link_target.empty()) {
      expected = git_new_file(repo.dir(), c.path == "-" ? "./-" : c.path);
      ASSERT_EQ(expected.size(), 1u);
    }
    const Entry entry{c.path, c.path, ChangeKind::Untracked};
    auto diff = worktree::patch(repo.dir(), entry, Side::Unstaged);
    ASSERT_TRUE(diff) << diff.error().text;
    EXPECT_EQ(diff->hunks, expected);
  }
  // The status lists what git lists; every entry of it loads.
  for (const Entry& e : status(repo).unstaged) {
    SCOPED_TRACE(e.path);
    EXPECT_TRUE(worktree::patch(repo.dir(), e, Side::Unstaged));
  }
}

TEST(ConflictMarkers, LinesThatBeginLikeMarkers) {
  const Watchdog watchdog(60);
  Repo repo;
  struct Case {
    std::string content;
    bool markers;
  };
  const std::string filler(65530, 'x');
  const Case cases[] = {
      {"a\n<<<<<<< HEAD\nours\n=======\ntheirs\n>>>>>>> other\n", true},
      {"only the middle\n=======\n", true},
      {"the end, without a line feed\n>>>>>>>", true},
      {"diff3 base\n||||||| base\n", true},
      {"carriage return\r\n=======\r\n", true},
      // A marker line across the reader's 64 KiB pieces.
      {filler + "\n<<<<<<< ours\n", true},
      {"", false},
      {"resolved\n", false},
      {"eight\n========\n", false},
      {"indented\n <<<<<<< x\n", false},
      {"six\n<<<<<<\n", false},
      {"glued\n>>>>>>>x\n", false},
      // Far into a long line: not at a line's start.
      {filler + filler + "=======\n", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.content.substr(0, 60)));
    repo.write("f.txt", c.content);
    EXPECT_EQ(worktree::has_conflict_markers(repo.dir(), "f.txt"), c.markers);
  }
  // Not a regular file: never opened (a FIFO would block), never true.
  repo.write("marked.txt", "=======\n");
  fs::create_symlink("marked.txt", repo.dir() / "link");
  ASSERT_EQ(::mkfifo((repo.dir() / "fifo").c_str(), 0600), 0);
  for (const char* path : {"link", "fifo", "missing"}) {
    SCOPED_TRACE(path);
    EXPECT_FALSE(worktree::has_conflict_markers(repo.dir(), path));
  }
}

// A file replaced by a link: git prints two parts, the file's deletion and
// the link's creation. Each hunk's patch carries its own part's header, so
// staging them one by one does what `git add` does.
TEST(TypeChange, EachPartIsItsOwnPatch) {
  Repo repo;
  repo.git({"config", "core.symlinks", "true"});
  repo.write("t", "one\ntwo\n");
  repo.commit("base");
  repo.remove("t");
  fs::create_symlink("elsewhere", repo.dir() / "t");
  const auto changes = status(repo);
  ASSERT_EQ(changes.unstaged.size(), 1u);
  auto diff = worktree::patch(repo.dir(), changes.unstaged[0], Side::Unstaged);
  ASSERT_TRUE(diff) << diff.error().text;
  ASSERT_EQ(diff->hunks.size(), 2u);
  EXPECT_EQ(diff->hunks[0].lines, (std::vector<seltra::Line>{{"one", seltra::LineKind::Removed},
                                                             {"two", seltra::LineKind::Removed}}));
  ASSERT_TRUE(diff->hunks[0].patch && diff->hunks[1].patch);
  EXPECT_EQ(diff->hunks[0].patch->find("deleted file mode 100644"),
            diff->hunks[0].patch->find('\n') + 1);
  EXPECT_EQ(diff->hunks[1].patch->rfind("diff --git a/t b/t\nnew file mode 120000\n", 0), 0u);
  EXPECT_EQ(diff->hunks[0].patch->find("120000"), std::string::npos);

  ASSERT_TRUE(worktree::apply_hunk(repo.dir(), *diff->hunks[0].patch, true));
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "D  t\n?? t\n");
  ASSERT_TRUE(worktree::apply_hunk(repo.dir(), *diff->hunks[1].patch, true));
  EXPECT_EQ(repo.git({"status", "--porcelain=v1"}), "T  t\n");
  EXPECT_EQ(repo.git({"ls-files", "-s", "t"}).substr(0, 48),
            "120000 " + repo.git({"rev-parse", ":t"}).substr(0, 40) + " ");
  EXPECT_EQ(repo.git({"cat-file", "-p", ":t"}), "elsewhere");
  EXPECT_EQ(repo.try_git({"fsck", "--no-progress"}).status, 0);
}

// A moved submodule between two changed files: one batched run gives each
// file what its own run gives, whatever form diff.submodule asks for.
TEST(SubmoduleDiff, BatchedEqualsAloneUnderEveryForm) {
  Repo inner;
  inner.write("i.txt", "one\n");
  inner.commit("one");
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("z.txt", "z\n");
  repo.git(
      {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.dir().string(), "sub"});
  repo.commit("base");
  testsupport::run(
      {"git", "-C", (repo.dir() / "sub").string(), "commit", "-q", "--allow-empty", "-m", "two"});
  repo.write("a.txt", "a2\n");
  repo.write("z.txt", "z2\n");
  for (const char* form : {"short", "log", "diff"}) {
    SCOPED_TRACE(form);
    repo.git({"config", "diff.submodule", form});
    const auto changes = status(repo);
    ASSERT_EQ(changes.unstaged.size(), 3u);
    seltra::git::Children children;
    worktree::DiffReader loader(children, {}, repo.dir(), Side::Unstaged, changes.unstaged);
    for (std::size_t i = 0; i < changes.unstaged.size(); ++i) {
      SCOPED_TRACE(changes.unstaged[i].path);
      auto batched = loader.get(i);
      auto alone = worktree::patch(repo.dir(), changes.unstaged[i], Side::Unstaged);
      ASSERT_TRUE(batched && alone);
      EXPECT_EQ(batched->hunks, alone->hunks);
      ASSERT_EQ(batched->hunks.size(), 1u);
      EXPECT_EQ(batched->hunks[0].lines.size(), 2u);
    }
  }
}

// The limiting paths are names: "*.txt" is the file of that name, not every
// file that ends so.
TEST(RawStatus, LimitingPathsAreLiteral) {
  Repo repo;
  repo.write("b.txt", "b\n");
  repo.commit("base");
  repo.write("b.txt", "b2\n");
  repo.write("*.txt", "star\n");
  const auto changes = status(repo, Paths::of({"*.txt"}));
  EXPECT_TRUE(changes.staged.empty());
  EXPECT_EQ(changes.unstaged, (std::vector<Entry>{{"*.txt", "*.txt", ChangeKind::Untracked}}));
}

// A file in a legacy encoding, with a name that is no UTF-8: its hunks load
// in a batch and alone, and a hunk's patch keeps git's bytes, so it applies.
TEST(WorkingPatch, BytesThatAreNoUtf8ReachGitUnchanged) {
  Repo repo;
  std::string text;
  for (int i = 0; i < 20; ++i) text += "caf\xe9 " + std::to_string(i) + "\n";
  const std::string name = "\xff\xfe.txt";
  repo.write(name, text);
  repo.write("\xef\xbf\xbd\xef\xbf\xbd.txt", text);  // its look-alike
  repo.commit("base");
  std::string changed = text;
  changed.replace(changed.find("caf\xe9 2\n"), 7, "th\xe9 2\n");
  changed.replace(changed.find("caf\xe9 17\n"), 8, "th\xe9 17\n");
  repo.write(name, changed);
  const auto changes = status(repo);
  ASSERT_EQ(changes.unstaged.size(), 1u);
  EXPECT_EQ(changes.unstaged[0].path, name);
  seltra::git::Children children;
  worktree::DiffReader loader(children, {}, repo.dir(), Side::Unstaged, changes.unstaged);
  auto batched = loader.get(0);
  auto alone = worktree::patch(repo.dir(), changes.unstaged[0], Side::Unstaged);
  ASSERT_TRUE(batched && alone);
  ASSERT_EQ(alone->hunks.size(), 2u);
  EXPECT_EQ(batched->hunks, alone->hunks);
  EXPECT_EQ(alone->hunks[1].lines[4].text, "th\xef\xbf\xbd 17");
  ASSERT_TRUE(worktree::apply_hunk(repo.dir(), *alone->hunks[1].patch, true));
  const std::string staged = repo.git({"show", ":" + name});
  EXPECT_NE(staged.find("th\xe9 17\n"), std::string::npos);
  EXPECT_NE(staged.find("caf\xe9 2\n"), std::string::npos);
  EXPECT_EQ(repo.try_git({"fsck", "--no-progress"}).status, 0);
}

}  // namespace
