// The status command and the working tree's diffs against a real git.

#include "seltra/worktree.hpp"

#include <gtest/gtest.h>

#include "entry_print.hpp"
#include "fixture.hpp"
#include "git/commands.hpp"
#include "worktree/diff_reader.hpp"

namespace {

using seltra::ChangeKind;
using seltra::Paths;
using seltra::worktree::Entry;
using seltra::worktree::Side;
using testsupport::Repo;
namespace worktree = seltra::worktree;

// Gives n lines, tag0 up to tag(n-1), each with a line end, so line k of the file reads tag(k-1).
std::string numbered(int n, const std::string& tag) {
  std::string s;
  for (int i = 0; i < n; ++i) s += tag + std::to_string(i) + "\n";
  return s;
}

// A failed run is recorded as a test failure and then read as empty output, so the caller goes on
// with empty lists. The error text is only reached when the check fails.
worktree::Changes status(Repo& repo, const Paths& paths = {}) {
  auto text = worktree::raw_status(repo.dir(), paths);
  EXPECT_TRUE(text) << text.error().text;
  return worktree::parse(text ? *text : "");
}

// The pointer leads into the given list and is good only while that list lives unchanged; null
// means that no entry has the path.
const Entry* find(const std::vector<Entry>& list, const std::string& path) {
  for (const auto& e : list)
    if (e.path == path) return &e;
  return nullptr;
}

TEST(CommandTable, EveryCommandLine) {
  namespace c = seltra::git::commands;
  using Args = c::Args;
  // "-x" looks like an option; it must come after "--" to be taken as a path.
  const Paths two = Paths::of({"docs", "-x"});
  // Without paths nothing follows "--", and git then reports on the whole tree.
  EXPECT_EQ(c::status({}, worktree::IndexLock::Allowed),
            (Args{"--literal-pathspecs", "status", "--porcelain=v1", "-z", "--"}));
  // --no-optional-locks keeps git status from taking the index lock just to write back refreshed
  // file data. It is an option of git itself, so it has to stand before the subcommand.
  EXPECT_EQ(c::status(two, worktree::IndexLock::Skipped),
            (Args{"--no-optional-locks", "--literal-pathspecs", "status", "--porcelain=v1", "-z",
                  "--", "docs", "-x"}));
  // Colour, external diff programs, prefixes and the submodule format can all be set in the user's
  // configuration; the options pin them so that the output can be parsed.
  EXPECT_EQ(c::diff(Side::Unstaged, {"-p"}),
            (Args{"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff", "--src-prefix=a/",
                  "--dst-prefix=b/", "--submodule=short", "--", "-p"}));
  // With --no-renames a staged rename comes out as a removed and an added file, each with its own
  // diff.
  EXPECT_EQ(
      c::diff(Side::Staged, {"a", "b"}),
      (Args{"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff", "--src-prefix=a/",
            "--dst-prefix=b/", "--submodule=short", "--cached", "--no-renames", "--", "a", "b"}));
  EXPECT_EQ(c::diff_untracked("u"),
            (Args{"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", "u"}));
  // With --no-index a bare "-" would mean standard input, so a file of that name is given as
  // "./-".
  EXPECT_EQ(c::diff_untracked("-"),
            (Args{"diff", "--no-color", "--no-ext-diff", "--no-index", "--", "/dev/null", "./-"}));
  // Both names of a rename are reset together, which restores the old one and takes out the new
  // one.
  EXPECT_EQ(c::reset(std::vector<std::string>{"new", "old"}),
            (Args{"--literal-pathspecs", "reset", "--quiet", "--", "new", "old"}));
  EXPECT_EQ(c::add("p"), (Args{"--literal-pathspecs", "add", "--", "p"}));
  EXPECT_EQ(c::reset("p"), (Args{"--literal-pathspecs", "reset", "--quiet", "--", "p"}));
  EXPECT_EQ(c::commit("m"), (Args{"commit", "-m", "m"}));
  // The last "-" makes git read the patch from standard input. The flag chooses the direction:
  // true stages, false adds --reverse.
  EXPECT_EQ(c::apply(true), (Args{"apply", "--cached", "--whitespace=nowarn", "-"}));
  EXPECT_EQ(c::apply(false), (Args{"apply", "--cached", "--whitespace=nowarn", "--reverse", "-"}));
  EXPECT_EQ(c::switch_to("n"), (Args{"switch", "--", "n"}));
  EXPECT_EQ(c::create_branch("n"), (Args{"switch", "--create", "n"}));
}

TEST(RawStatus, ListsBothSidesLimitedByPaths) {
  Repo repo;
  repo.write("staged_then_modified.txt", "one\n");
  repo.write("docs/renamed_from.txt", numbered(20, "r"));
  repo.commit("base");
  // "two" goes into the index and "three" only into the work tree, so this file is Modified on
  // both sides.
  repo.write("staged_then_modified.txt", "two\n");
  repo.git({"add", "staged_then_modified.txt"});
  repo.write("staged_then_modified.txt", "three\n");
  // git mv updates the index at once, so the rename shows up on the staged side only.
  repo.git({"mv", "docs/renamed_from.txt", "docs/renamed to.txt"});
  repo.write("-untracked.txt", "u\n");

  const auto all = status(repo);
  EXPECT_EQ(all.staged,
            (std::vector<Entry>{
                {"docs/renamed_from.txt \u2192 docs/renamed to.txt", "docs/renamed to.txt",
                 ChangeKind::Renamed, "docs/renamed_from.txt"},
                {"staged_then_modified.txt", "staged_then_modified.txt", ChangeKind::Modified}}));
  EXPECT_EQ(all.unstaged,
            (std::vector<Entry>{
                {"-untracked.txt", "-untracked.txt", ChangeKind::Untracked},
                {"staged_then_modified.txt", "staged_then_modified.txt", ChangeKind::Modified}}));

  // Only the rename lies below docs; the other staged file and both unstaged ones must disappear.
  const auto docs = status(repo, Paths::of({"docs"}));
  EXPECT_EQ(docs.staged.size(), 1u);
  EXPECT_TRUE(docs.unstaged.empty());

  // A directory that is no repository makes git fail, and its own message has to reach the caller.
  testsupport::TempDir nowhere;
  auto failed = worktree::raw_status(nowhere.path(), {});
  ASSERT_FALSE(failed);
  EXPECT_NE(failed.error().text.find("not a git repository"), std::string::npos)
      << failed.error().text;
}

TEST(WorkingPatch, StagedAndUnstagedSidesAndUntrackedFiles) {
  Repo repo;
  repo.write("f.txt", numbered(30, "line"));
  repo.commit("base");
  std::string staged = numbered(30, "line");
  // "line0\n" is 6 bytes long, so exactly the first line is replaced.
  staged.replace(0, 6, "first\n");
  repo.write("f.txt", staged);
  repo.git({"add", "f.txt"});
  // The work tree holds the staged text plus one line, so each side has a single change of its
  // own.
  std::string worktree_text = staged + "appended\n";
  repo.write("f.txt", worktree_text);
  repo.write("text.txt", "a\nb\n");
  // The length is given because of the NUL inside, and that NUL is what makes git treat the file
  // as binary.
  repo.write("binary.bin", std::string("ab\0cd\n", 6));
  repo.write("empty.txt", "");

  const Entry f{"f.txt", "f.txt", ChangeKind::Modified};
  auto on_index = worktree::patch(repo.dir(), f, Side::Staged);
  ASSERT_TRUE(on_index) << on_index.error().text;
  ASSERT_EQ(on_index->hunks.size(), 1u);
  // The changed first line and three lines of context below it make 4 on both sides.
  EXPECT_EQ(on_index->hunks[0].header, "@@ -1,4 +1,4 @@");
  auto in_tree = worktree::patch(repo.dir(), f, Side::Unstaged);
  ASSERT_TRUE(in_tree);
  ASSERT_EQ(in_tree->hunks.size(), 1u);
  EXPECT_EQ(in_tree->hunks[0].header, "@@ -28,3 +28,4 @@ line26");
  EXPECT_TRUE(in_tree->hunks[0].patch);

  auto text =
      worktree::patch(repo.dir(), {"text.txt", "text.txt", ChangeKind::Untracked}, Side::Unstaged);
  ASSERT_TRUE(text);
  ASSERT_EQ(text->hunks.size(), 1u);
  EXPECT_EQ(text->hunks[0].header, "@@ -0,0 +1,2 @@");
  EXPECT_EQ(text->hunks[0].lines, (std::vector<seltra::Line>{{"a", seltra::LineKind::Added},
                                                             {"b", seltra::LineKind::Added}}));
  // An untracked file's hunk has lines to show but carries no patch, unlike the tracked one above.
  EXPECT_FALSE(text->hunks[0].patch);

  auto binary = worktree::patch(repo.dir(), {"binary.bin", "binary.bin", ChangeKind::Untracked},
                                Side::Unstaged);
  ASSERT_TRUE(binary);
  ASSERT_EQ(binary->hunks.size(), 1u);
  // Binary content still gives one hunk, with a fixed header and no lines, while the empty file
  // below gives no hunk and yet is no error.
  EXPECT_EQ(binary->hunks[0].header, "binary file");
  EXPECT_TRUE(binary->hunks[0].lines.empty());

  auto empty = worktree::patch(repo.dir(), {"empty.txt", "empty.txt", ChangeKind::Untracked},
                               Side::Unstaged);
  ASSERT_TRUE(empty);
  EXPECT_TRUE(empty->hunks.empty());

  // A tracked diff that git refuses: its trimmed error output.
  repo.remove(".git/index");
  // Text that is no valid index makes git diff fail before it compares anything.
  repo.write(".git/index", "garbage");
  auto refused = worktree::patch(repo.dir(), f, Side::Unstaged);
  ASSERT_FALSE(refused);
  EXPECT_NE(refused.error().text.find("index"), std::string::npos) << refused.error().text;
}

// Every one-hunk patch applies to the index on its own, staged forward,
// unstaged in reverse, whatever the user's prefix settings; and it names the
// file itself, never a file of the same name elsewhere.
TEST(WorkingPatch, OneHunkPatchesApplyWithAnyPrefixConfiguration) {
  // The first setting drops the a/ and b/ prefixes, the second replaces them with letters such as
  // i/ and w/.
  for (const char* setting : {"diff.noprefix", "diff.mnemonicPrefix"}) {
    SCOPED_TRACE(setting);
    Repo repo;
    repo.git({"config", setting, "true"});
    // The file in the root has the same text on purpose. git apply strips one leading path
    // component, so a header without prefixes would turn dir/util.c into util.c and the patch
    // would fit the wrong file.
    repo.write("util.c", numbered(40, "top"));
    repo.write("dir/util.c", numbered(40, "top"));
    repo.commit("base");
    std::string changed = numbered(40, "top");
    // The line end in the search text keeps "top2" from being found in "top20" and the like.
    changed.replace(changed.find("top2\n"), 5, "two\n");
    changed.replace(changed.find("top30\n"), 6, "thirty\r\n  \n");
    repo.write("dir/util.c", changed);

    const Entry e{"dir/util.c", "dir/util.c", ChangeKind::Modified};
    auto hunks = worktree::patch(repo.dir(), e, Side::Unstaged);
    ASSERT_TRUE(hunks) << hunks.error().text;
    ASSERT_EQ(hunks->hunks.size(), 2u);
    for (const auto& h : hunks->hunks) {
      ASSERT_TRUE(h.patch);
      // rfind with position 0 tests only the start of the text.
      EXPECT_EQ(h.patch->rfind("diff --git a/dir/util.c b/dir/util.c\n", 0), 0u) << *h.patch;
      // --check changes nothing, so both hunks are tried against the same index.
      auto check =
          seltra::git::run_and_wait(repo.dir(), {"apply", "--cached", "--check", "-"}, *h.patch);
      ASSERT_TRUE(check);
      EXPECT_EQ(check->code, 0) << check->err;
    }
    // Stage the second hunk alone; then it is on the staged side, and its
    // patch there takes it back out.
    auto staged =
        seltra::git::run_and_wait(repo.dir(), {"apply", "--cached", "-"}, *hunks->hunks[1].patch);
    ASSERT_EQ(staged->code, 0) << staged->err;
    // Only the file in dir may be listed; util.c here would mean that the patch hit the namesake.
    EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "dir/util.c\n");
    auto back = worktree::patch(repo.dir(), e, Side::Staged);
    ASSERT_TRUE(back);
    ASSERT_EQ(back->hunks.size(), 1u);
    // The staged patch has to fit the index in reverse, which is how a hunk is unstaged.
    auto reverse = seltra::git::run_and_wait(
        repo.dir(), {"apply", "--cached", "--reverse", "--check", "-"}, *back->hunks[0].patch);
    EXPECT_EQ(reverse->code, 0) << reverse->err;
  }
}

TEST(WorkingPatch, AHugeDiffKeepsWhatTheDiffPaneCanShow) {
  Repo repo;
  // The committed file is empty, so the diff is one hunk of n added lines.
  repo.write("big.txt", "");
  repo.commit("base");
  const int n = 100000;
  repo.write("big.txt", numbered(n, "line"));
  auto diff =
      worktree::patch(repo.dir(), {"big.txt", "big.txt", ChangeKind::Modified}, Side::Unstaged);
  ASSERT_TRUE(diff);
  ASSERT_EQ(diff->hunks.size(), 1u);
  // The kept lines and left_out add up to n, so no line is lost without being counted.
  EXPECT_EQ(diff->hunks[0].lines.size(), worktree::kKeptLines - 1);
  // A hunk that was cut carries no patch, since its text no longer holds every line that its
  // header counts.
  EXPECT_FALSE(diff->hunks[0].patch);
  EXPECT_EQ(diff->left_out, n - (worktree::kKeptLines - 1));
}

// One batched run per side, cut per file, gives what one run per file gives,
// and a batched run that fails falls back to runs per file.
// One more file than a batch holds: the last one comes from a second run.
TEST(WorkingPatch, BatchBoundary) {
  Repo repo;
  const std::size_t n = worktree::kBatchFiles + 1;
  // Starting at 1000 keeps the numbers four digits long, so the sorted order of the names is also
  // their numeric order.
  auto name = [](std::size_t i) { return "f" + std::to_string(1000 + i) + ".txt"; };
  for (std::size_t i = 0; i < n; ++i) repo.write(name(i), "a\n");
  repo.commit("base");
  for (std::size_t i = 0; i < n; ++i) repo.write(name(i), "b\n");
  const auto changes = status(repo);
  ASSERT_EQ(changes.unstaged.size(), n);
  // Declared before the loader, so it is destroyed after it.
  seltra::git::Children children;
  worktree::DiffReader loader(children, {}, repo.dir(), Side::Unstaged, changes.unstaged);
  // Index 0 and n - 2 are the first and last file of a full batch; n - 1 is the only file of the
  // second one.
  for (std::size_t i : {std::size_t{0}, n - 2, n - 1}) {
    SCOPED_TRACE(i);
    auto diff = loader.get(i);
    ASSERT_TRUE(diff) << diff.error().text;
    ASSERT_EQ(diff->hunks.size(), 1u);
    // One line is removed and one added in each file.
    EXPECT_EQ(diff->hunks[0].lines.size(), 2u);
  }
}

TEST(WorkingPatch, BatchedRunsAgreeWithRunsPerFile) {
  Repo repo;
  for (int i = 0; i < 12; ++i) repo.write("f" + std::to_string(i) + ".txt", numbered(30, "x"));
  repo.write("link", "target");
  repo.write("mode.sh", "echo\n");
  repo.write("gone.txt", "bye\n");
  repo.write("same/name.txt", "s\n");
  repo.commit("base");
  // Only the even files change; the odd ones stay as committed, so f1.txt is still free for an
  // unstaged change later.
  for (int i = 0; i < 12; i += 2) {
    std::string t = numbered(30, "x");
    t.replace(t.find("x3\n"), 3, "changed " + std::to_string(i) + "\n");
    // Files 0, 4 and 8 end in a line without a line end, so their diffs contain the "No newline"
    // marker in the middle of a batch.
    t += i % 4 == 0 ? "tail" : "";
    repo.write("f" + std::to_string(i) + ".txt", t);
  }
  repo.remove("link");
  // git must record the link as a link; with this setting off it would treat it as a plain file.
  repo.git({"config", "core.symlinks", "true"});
  std::filesystem::create_symlink("f1.txt", repo.dir() / "link");  // type change
  // The owner's execute bit is set and the content kept, so this file's diff has a mode change but
  // no hunk.
  std::filesystem::permissions(repo.dir() / "mode.sh", std::filesystem::perms::owner_all);
  repo.remove("gone.txt");
  // By default git quotes this name and the next in diff headers, so they test that quoted names
  // are matched to their entries.
  repo.write("tab\tname.txt", "t\n");
  repo.write("caf\xc3\xa9.txt", "c\n");
  repo.git({"add", "-A"});
  // Written after the add, so this is the one change on the unstaged side; without it the list
  // checked below would be empty.
  repo.write("f1.txt", numbered(31, "x"));
  repo.git({"mv", "same/name.txt", "same/renamed.txt"});

  const auto changes = status(repo);
  for (Side side : {Side::Staged, Side::Unstaged}) {
    const auto& list = changes.of(side);
    SCOPED_TRACE(side == Side::Staged ? "staged" : "unstaged");
    ASSERT_FALSE(list.empty());
    seltra::git::Children children;
    worktree::DiffReader loader(children, {}, repo.dir(), side, list);
    for (std::size_t i = 0; i < list.size(); ++i) {
      SCOPED_TRACE(list[i].path);
      auto batched = loader.get(i);
      auto alone = worktree::patch(repo.dir(), list[i], side);
      ASSERT_TRUE(batched && alone);
      // The run for a single file is the yardstick: a wrong cut in the batched output would give a
      // file too few hunks or those of its neighbour.
      EXPECT_EQ(batched->hunks, alone->hunks);
    }
  }
  const Entry* link = find(changes.staged, "link");
  ASSERT_TRUE(link);
  // git shows a change from file to link as a removed file followed by a new one, so one entry has
  // at least two hunks.
  EXPECT_GE(worktree::patch(repo.dir(), *link, Side::Staged)->hunks.size(), 2u);

  // A side whose batched run fails: each file gets its own run and error.
  repo.remove(".git/index");
  repo.write(".git/index", "garbage");
  seltra::git::Children children;
  // The list was read while the index was still intact, so there is an entry to ask for although
  // git can no longer read the index.
  worktree::DiffReader broken(children, {}, repo.dir(), Side::Unstaged, changes.unstaged);
  auto failed = broken.get(0);
  ASSERT_FALSE(failed);
  // The error has to be git's own message about the index, as it is for a single file.
  EXPECT_NE(failed.error().text.find("index"), std::string::npos);
}

}  // namespace
