/*
 * Drives a Session against real git repositories and checks its public fields: the commit rows,
 * the selection, the files and diffs that follow from it, and the status message. A test prepares
 * a repository, opens a session on it and then acts on it through calls such as step, select,
 * stage, commit or poll. Each such action is followed by settle() before its results are read,
 * while a freshly opened session can be read at once. Edits made through the repository behind the
 * session's back stand for other programs, and the session takes them in on poll() or reload().
 */
#include "seltra/session.hpp"

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
constexpr auto Up = seltra::Direction::Up;
constexpr auto Down = seltra::Direction::Down;
using seltra::FileRef;
using seltra::Selection;
using seltra::Session;
using testsupport::Repo;

// Runs a block with the process's current directory set to `dir`.
class InDirectory {
 public:
  // The old directory is read in the initialiser, before the body changes it; the destructor then
  // restores it even when an ASSERT leaves the test early.
  explicit InDirectory(const fs::path& dir) : saved_(fs::current_path()) { fs::current_path(dir); }
  ~InDirectory() { fs::current_path(saved_); }

 private:
  fs::path saved_;
};

std::string lines(int n, const std::string& tag) {
  std::string s;
  for (int i = 0; i < n; ++i) s += tag + " line " + std::to_string(i) + "\n";
  return s;
}

// For tests that expect opening to work. ADD_FAILURE is used because the ASSERT macros return
// without a value and so can't stand in a function that returns a Session.
Session open(const fs::path& dir) {
  auto s = Session::new_(dir);
  if (!s) ADD_FAILURE() << s.error().text;
  return std::move(s).value();
}

TEST(SessionOpen, OutsideAnyRepositoryNamesTheDirectory) {
  testsupport::TempDir dir;
  auto s = Session::new_(dir.path());
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "Could not find a git repository in '" + dir.path().string() +
                                "' or in any of its parents");
}

TEST(SessionOpen, UnreadableStartDirectory) {
  testsupport::TempDir dir;
  // The parent exists but the start directory itself doesn't, which gives a different error from a
  // folder that merely has no repository above it.
  auto s = Session::new_(dir.path() / "missing");
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "Failed to access a directory, or path is not a directory: '" +
                                (dir.path() / "missing").string() + "'");
}

// Needs root (or CAP_CHOWN) to give the repository to another user.
TEST(SessionOpen, RepositoryOfAnotherUserSaysWhatIsWrong) {
  Repo repo, bare(true);
  for (const Repo* r : {&repo, &bare}) {
    // The iterator yields what is below the directory but not the directory itself, so that one is
    // changed separately afterwards. lchown changes a symbolic link rather than its target.
    for (const auto& e : fs::recursive_directory_iterator(r->dir()))
      if (::lchown(e.path().c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot chown here";
    if (::chown(r->dir().c_str(), 4242, 4242) != 0) GTEST_SKIP() << "cannot chown here";
  }
  for (const fs::path& start : {repo.dir() / ".git" / "refs", repo.dir(), bare.dir()}) {
    SCOPED_TRACE(start);
    // The message names the repository's top directory, not the place where the search began:
    // starting in .git/refs or in the work tree both report the work tree, while a bare repository
    // reports itself.
    const fs::path& at = start == bare.dir() ? bare.dir() : repo.dir();
    auto s = Session::new_(start);
    ASSERT_FALSE(s);
    EXPECT_EQ(s.error().text, "detected dubious ownership in repository at '" + at.string() +
                                  "'; to trust it: git config --global --add safe.directory '" +
                                  at.string() + "'");
  }
}

TEST(SessionOpen, LimitedWithoutPathsOpensNothing) {
  auto s = Session::limited({});
  ASSERT_FALSE(s);
  EXPECT_EQ(s.error().text, "no path given");
}

TEST(SessionOpen, LimitedStartsDiscoveryAtTheFirstPath) {
  Repo repo;
  repo.write("docs/guide.md", "hello\n");
  repo.commit("add guide");
  repo.write("other.txt", "not the guide\n");
  repo.commit("elsewhere");
  // A file in a subdirectory: discovery starts in that subdirectory.
  auto s = Session::limited({repo.dir() / "docs" / "guide.md"});
  ASSERT_TRUE(s) << s.error().text;
  // The work tree is the root of the repository even though the search began in docs, and the path
  // is listed relative to that root.
  EXPECT_EQ(s->workdir, repo.dir());
  EXPECT_EQ(s->paths.list(), std::vector<std::string>{"docs/guide.md"});
  // The status line counts the listed commits: those touching the path.
  EXPECT_EQ(s->message, "1 commits touching docs/guide.md");
  ASSERT_EQ(s->commits.size(), 1u);
  EXPECT_EQ(s->commits[0].summary, "add guide");

  // A bare file name that does not exist: discovery starts at ".".
  InDirectory here(repo.dir() / "docs");
  auto bare_name = Session::limited({"gone.md", "guide.md"});
  ASSERT_TRUE(bare_name) << bare_name.error().text;
  EXPECT_EQ(bare_name->workdir, repo.dir());
  // The current directory is docs, so the existing guide.md becomes docs/guide.md, while gone.md,
  // which isn't there, stays as it was given.
  EXPECT_EQ(bare_name->paths.list(), (std::vector<std::string>{"gone.md", "docs/guide.md"}));

  // Folders that don't exist, and a file named with a trailing slash:
  // discovery starts at the nearest existing folder above.
  for (const char* arg : {"deep/er/gone.md", "../docs/guide.md/", "gone/", "/nonexistent/x"}) {
    SCOPED_TRACE(arg);
    auto deep = Session::limited({arg});
    // The only absolute argument has no existing folder above it but the root, so the search
    // starts at "/" and the error names that instead of the path given.
    if (arg[0] == '/') {
      ASSERT_FALSE(deep);
      EXPECT_EQ(deep.error().text,
                "Could not find a git repository in '/' or in any of its parents");
      continue;
    }
    ASSERT_TRUE(deep) << deep.error().text;
    EXPECT_EQ(deep->workdir, repo.dir());
  }
}

TEST(SessionOpen, NameIsTheWorkTreeDirectory) {
  Repo repo;
  EXPECT_EQ(open(repo.dir()).name(), repo.dir().filename().string());
  Repo bare(true);
  // A bare repository has no work tree to take a name from, so the program's own name is used.
  EXPECT_EQ(open(bare.dir()).name(), "seltra");
}

TEST(SessionOpen, EmptyRepositoryHasNoHeadAndNoCommits) {
  Repo repo;
  Session s = open(repo.dir());
  EXPECT_FALSE(s.head);
  EXPECT_TRUE(s.commits.empty());
  EXPECT_EQ(s.message, "0 commits");
  // With no commits and no working rows there is no first row to go to, so the step leaves the
  // selection empty.
  s.step(Down);
  s.settle();
  EXPECT_FALSE(s.selection);
}

TEST(SessionOpen, OpenReplacesTheRepositoryOrReportsTheFailure) {
  Repo first, second;
  first.commit("one");
  second.commit("a");
  second.commit("b");
  // Starting with a path limit lets the test see that open() drops it: the second repository is
  // listed in full, with no paths kept.
  Session s = Session::limited({first.dir() / "x"}).value();
  s.open(second.dir());
  s.settle();
  EXPECT_EQ(s.workdir, second.dir());
  EXPECT_TRUE(s.paths.empty());
  EXPECT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.message, "2 commits");

  testsupport::TempDir nowhere;
  s.open(nowhere.path());
  s.settle();
  // A failed open changes only the message; the repository that was open stays, with its commits.
  EXPECT_EQ(s.workdir, second.dir());
  EXPECT_EQ(s.commits.size(), 2u);
  EXPECT_NE(s.message.find("Could not find a git repository"), std::string::npos);
}

// A commit that can't be read leaves the others listed and its error on the
// status line.
TEST(SessionOpen, UnreadableCommitKeepsTheRowsAndShowsItsError) {
  Repo repo;
  repo.commit("base");
  // Git ends its output with a newline; keeping the 40 hex digits of the id leaves it out.
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  // Writes a commit object by hand whose parent id, forty times 'a', belongs to no object. git
  // commit couldn't make this, but hash-object stores it without looking the parent up.
  const auto written = testsupport::run(
      {"git", "-C", repo.dir().string(), "hash-object", "-t", "commit", "-w", "--stdin"}, {},
      "tree " + tree + "\nparent " + std::string(40, 'a') +
          "\nauthor A <a> 1800000000 +0000\ncommitter A <a> 1800000000 +0000\n\nlost parent\n");
  ASSERT_EQ(written.status, 0) << written.err;
  // A branch has to point at the new commit, since nothing else leads to it and it would not be
  // listed.
  repo.git({"update-ref", "refs/heads/orphan", written.out.substr(0, 40)});
  Session s = open(repo.dir());
  EXPECT_EQ(s.commits.size(), 2u);
  EXPECT_FALSE(s.message.empty());
  // The usual "2 commits" must give way to the error, so the word "commits" may not appear in the
  // message.
  EXPECT_EQ(s.message.find("commits"), std::string::npos) << s.message;
}

// The edge of a shallow clone: its commit is compared with the empty tree.
TEST(SessionRows, ShallowCloneEdgeListsEveryFileAsAdded) {
  Repo origin;
  origin.write("a.txt", "1\n");
  origin.commit("one");
  origin.write("a.txt", "2\n");
  origin.write("b.txt", "b\n");
  origin.commit("two");
  testsupport::TempDir dir;
  const auto clone = dir.path() / "c";
  const auto cloned = testsupport::run(
      {"git", "clone", "-q", "--depth", "1", "file://" + origin.dir().string(), clone.string()});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  Session s = open(clone);
  ASSERT_EQ(s.commits.size(), 1u);
  EXPECT_EQ(s.message, "1 commits");
  s.select(Selection::commit(0));
  s.settle();
  EXPECT_EQ(s.message, "1 commits");
  ASSERT_EQ(s.files.size(), 2u);
  // In the full history a.txt is modified by this commit. Its parent is absent from the clone, so
  // the comparison with the empty tree shows it as added, like b.txt.
  EXPECT_EQ(s.files[0].kind, seltra::ChangeKind::Added);
  EXPECT_EQ(s.files[1].kind, seltra::ChangeKind::Added);
  ASSERT_EQ(s.diffs.size(), 2u);
  ASSERT_EQ(s.diffs[0].hunks.size(), 1u);
  EXPECT_EQ(s.diffs[0].hunks[0].header, "@@ -1,0 +1,1 @@");
}

TEST(SessionOpen, BareRepositoryRunsNoWorkingTreeAction) {
  Repo bare(true);
  Session s = open(bare.dir());
  // A marker text: if the commit, the stage or the poll below ran or reported an error, the
  // message would no longer be "kept".
  s.message = "kept";
  s.commit("message");
  s.settle();
  s.stage(seltra::Side::Unstaged, 0);
  s.settle();
  s.poll();
  s.settle();
  EXPECT_EQ(s.message, "kept");
  EXPECT_TRUE(s.working_rows().empty());
}

TEST(SessionRows, StepMovesWithoutWrapping) {
  Repo repo;
  std::vector<std::string> ids;
  for (int i = 0; i < 3; ++i) {
    repo.write("f.txt", lines(i + 1, "v"));
    // Ids are collected oldest first, while the session lists the newest first, so commits[0] is
    // ids[2].
    ids.push_back(repo.commit("commit " + std::to_string(i)));
  }
  Session s = open(repo.dir());
  ASSERT_EQ(s.rows(), 3u);
  EXPECT_EQ(s.row_of(Selection::commit(0)), 0u);
  EXPECT_EQ(s.row_of(Selection::commit(3)), std::nullopt);
  EXPECT_EQ(s.selection_at(3), std::nullopt);
  EXPECT_EQ(s.selection_at(2), Selection::commit(2));

  s.step(Down);  // nothing selected: the first row
  s.settle();
  EXPECT_EQ(s.selection, Selection::commit(0));
  EXPECT_EQ(s.commits[0].id.hex(), ids[2]);
  s.step(Up);  // at the top: stays
  s.settle();
  EXPECT_EQ(s.selection, Selection::commit(0));
  s.step(Down);
  s.settle();
  s.step(Down);
  s.settle();
  s.step(Down);  // past the end: stays on the last row
  s.settle();
  EXPECT_EQ(s.selection, Selection::commit(2));
  EXPECT_EQ(s.files.size(), 1u);
  // The last row is the oldest commit. It has no parent, so f.txt counts as added there; in the
  // two later commits the same file is modified.
  EXPECT_EQ(s.files[0].kind, seltra::ChangeKind::Added);

  // A stale selection starts again from the first row.
  s.selection = Selection::commit(99);
  // The selection was set directly on the field, without select(), so nothing has checked the
  // index 99. Up goes to the first row rather than to the nearest one.
  s.step(Up);
  s.settle();
  EXPECT_EQ(s.selection, Selection::commit(0));

  s.reload();
  s.settle();
  // Unlike poll(), reload() keeps no position: the selection goes, and the file, the file list and
  // the diffs that depend on it go too.
  EXPECT_FALSE(s.selection);
  EXPECT_FALSE(s.file);
  EXPECT_TRUE(s.files.empty());
  EXPECT_TRUE(s.diffs.empty());
}

TEST(SessionRows, SelectingACommitLoadsDetailsFilesAndTheFirstDiffs) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.write("c.txt", "c\n");
  repo.commit("three files\n\nwith a body\n");
  Session s = open(repo.dir());
  s.select(Selection::commit(0));
  s.settle();
  ASSERT_TRUE(s.details);
  EXPECT_EQ(s.details->message, "three files\n\nwith a body\n");
  ASSERT_EQ(s.files.size(), 3u);
  EXPECT_EQ(s.file, FileRef::commit(0));
  ASSERT_EQ(s.diffs.size(), 3u);
  EXPECT_EQ(s.diffs[2].label, "c.txt");
  ASSERT_EQ(s.diffs[2].hunks.size(), 1u);
  EXPECT_EQ(s.diffs[2].hunks[0].header, "@@ -1,0 +1,1 @@");
  EXPECT_EQ(s.more_files, 0u);

  // Moving inside the loaded files reloads nothing.
  const auto* first_block = s.diffs.data();
  s.step_file(Down);
  s.settle();
  s.step_file(Down);
  s.settle();
  EXPECT_EQ(s.file, FileRef::commit(2));
  // The same data pointer shows that the vector of diffs wasn't rebuilt while the file moved from
  // 0 to 2.
  EXPECT_EQ(s.diffs.data(), first_block);
  s.step_file(Down);  // at the last file: stays
  s.settle();
  EXPECT_EQ(s.file, FileRef::commit(2));
  s.step_file(Up);
  s.settle();
  s.step_file(Up);
  s.settle();
  s.step_file(Up);  // at the first file: stays
  s.settle();
  EXPECT_EQ(s.file, FileRef::commit(0));
}

TEST(SessionDiffs, LineBudgetBoundsTheLoadedFiles) {
  Repo repo;
  for (int i = 0; i < 100; ++i) {
    char name[16];
    // The number is padded to three digits so that the files sort by name in the order of their
    // index, which the index checks below need.
    std::snprintf(name, sizeof name, "f%03d.txt", i);
    repo.write(name, lines(100, name));
  }
  repo.commit("a hundred files");
  Session s = open(repo.dir());
  s.select(Selection::commit(0));
  s.settle();
  ASSERT_EQ(s.files.size(), 100u);
  // After 21 files the total (2100) is above the budget.
  EXPECT_EQ(s.diffs.size(), 21u);
  // The other 100 - 21 = 79 files are only counted. Twenty files make 2000 lines, which is not yet
  // above the budget, so one more is loaded before the loading stops.
  EXPECT_EQ(s.more_files, 79u);

  // A file beyond the budget makes the Diff pane start at that file.
  s.open_file(FileRef::commit(90));
  s.settle();
  ASSERT_FALSE(s.diffs.empty());
  EXPECT_EQ(s.diffs.front().file, FileRef::commit(90));
  // Files 90 to 99 hold 1000 lines in all, which stays within the budget, so the loading runs to
  // the end of the list and none are left over.
  EXPECT_EQ(s.diffs.size(), 10u);
  EXPECT_EQ(s.more_files, 0u);

  s.load_diff(99);
  s.settle();
  EXPECT_EQ(s.diffs.size(), 1u);
  EXPECT_EQ(s.more_files, 0u);
  // Index 100 is one past the last file: the diffs are emptied and no files are counted as
  // remaining.
  s.load_diff(100);
  s.settle();
  EXPECT_TRUE(s.diffs.empty());
  EXPECT_EQ(s.more_files, 0u);
}

// Loading stops before a file only once more lines than the budget are in.
TEST(SessionDiffs, BudgetBoundary) {
  const struct {
    int first_lines;
    std::size_t blocks, more_files;
  } cases[] = {
      {static_cast<int>(Session::kLineBudget), 2, 0},
      {static_cast<int>(Session::kLineBudget) + 1, 1, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.first_lines);
    Repo repo;
    repo.write("a.txt", lines(c.first_lines, "a"));
    repo.write("b.txt", "b\n");
    repo.commit("two files");
    Session s = open(repo.dir());
    s.select(Selection::commit(0));
    s.settle();
    EXPECT_EQ(s.diffs.size(), c.blocks);
    EXPECT_EQ(s.more_files, c.more_files);
  }
}

TEST(SessionDiffs, FirstFileLoadsWholeAndLinelessFilesCostNothing) {
  Repo repo;
  repo.write("a-big.txt", lines(10000, "big"));
  for (int i = 0; i < 5; ++i) repo.write("b" + std::to_string(i) + ".txt", "x\n");
  repo.commit("big first");
  Session s = open(repo.dir());
  s.select(Selection::commit(0));
  s.settle();
  ASSERT_EQ(s.diffs.size(), 1u);
  // The budget is compared between files and never cuts one short: 10000 lines are far above it,
  // yet the first file comes whole and only the five after it are held back.
  EXPECT_EQ(s.diffs[0].hunks[0].lines.size(), 10000u);
  EXPECT_EQ(s.more_files, 5u);

  Repo binary;
  // The length 3 is given because the text contains a NUL, at which a plain C string would end.
  // That NUL is what makes git treat the file as binary.
  for (int i = 0; i < 40; ++i) binary.write("bin" + std::to_string(i), std::string("a\0b", 3));
  binary.write("z.txt", lines(3000, "z"));
  binary.commit("binaries");
  Session b = open(binary.dir());
  b.select(Selection::commit(0));
  b.settle();
  // All 40 binary files and z.txt are loaded. z.txt sorts last and has 3000 lines, more than the
  // budget, but the budget wasn't used up before it.
  EXPECT_EQ(b.diffs.size(), 41u);
  EXPECT_EQ(b.diffs[0].hunks[0].header, "binary file");
  EXPECT_EQ(b.more_files, 0u);
}

TEST(SessionActions, CommitReportsGitsFirstLineAndReloadsTheHistory) {
  Repo repo;
  repo.commit("first");
  repo.write("new.txt", "new\n");
  repo.git({"add", "new.txt"});
  Session s = open(repo.dir());
  ASSERT_EQ(s.commits.size(), 1u);
  s.commit("  second commit  ");
  s.settle();
  EXPECT_EQ(s.commits.size(), 2u);
  // The blanks around the message given to commit() don't reach the summary.
  EXPECT_EQ(s.commits[0].summary, "second commit");
  EXPECT_EQ(s.head, s.commits[0].id);
  // A search that may only match at position 0 tests the start of the text: git's first line
  // begins with the branch name in brackets.
  EXPECT_EQ(s.message.rfind("[main ", 0), 0u) << s.message;
  EXPECT_NE(s.message.find("second commit"), std::string::npos);

  // git refuses: its trimmed error output is the message, the history stays.
  repo.write(".git/hooks/pre-commit",
             "#!/bin/sh\necho '  refused by hook  ' >&2\necho >&2\nexit 1\n");
  // Git skips a hook that isn't executable, and the commit would then go through instead of being
  // refused.
  fs::permissions(repo.dir() / ".git/hooks/pre-commit", fs::perms::owner_all);
  repo.write("other.txt", "other\n");
  repo.git({"add", "other.txt"});
  s.commit("third");
  s.settle();
  EXPECT_EQ(s.commits.size(), 2u);
  // The hook writes blanks around its words and an empty line after them; only the words remain in
  // the message.
  EXPECT_EQ(s.message, "refused by hook");
}

// HEAD moved by another program: the reload selects the commit that was
// selected again, with its files; a commit that is gone gives way to the
// first row.
TEST(SessionPoll, OutsideCommitReloadsAndKeepsTheSelectedCommit) {
  Repo repo;
  repo.write("a.txt", "one\n");
  repo.commit("first");
  Session s = open(repo.dir());
  s.step(Down);
  s.settle();
  s.poll();  // nothing changed
  s.settle();
  EXPECT_EQ(s.selection, Selection::commit(0));
  repo.write("b.txt", "two\n");
  repo.commit("from another program");
  s.poll();
  s.settle();
  EXPECT_EQ(s.commits.size(), 2u);
  EXPECT_EQ(s.head->hex(), repo.rev("HEAD"));
  // The selection follows the commit's id and not its row: "first" was commit 0 and is commit 1
  // now that a newer one stands above it.
  ASSERT_EQ(s.selection, Selection::commit(1));
  EXPECT_EQ(s.commits[1].summary, "first");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].path, "a.txt");
  EXPECT_FALSE(s.diffs.empty());

  // The newest commit selected, then rewritten elsewhere: the first row.
  s.step(seltra::Direction::Up);
  s.settle();
  repo.git_at_clock({"commit", "-q", "--amend", "-m", "amended"});
  s.poll();
  s.settle();
  // Amending gives the commit a new id, so the selected one is no longer listed. The selection
  // falls back to the first row, which holds the amended commit, and its files are loaded.
  EXPECT_EQ(s.selection, Selection::commit(0));
  EXPECT_EQ(s.commits[0].summary, "amended");
  ASSERT_EQ(s.files.size(), 1u);
  EXPECT_EQ(s.files[0].path, "b.txt");

  // r keeps its own rule: the first row, whatever was selected.
  s.step(Down);
  s.settle();
  s.reload();
  s.settle();
  EXPECT_FALSE(s.selection);
}

}  // namespace

namespace {

// A work tree with changes on both sides.
struct WorkTree {
  Repo repo;
  // Later tests count on what this leaves: one commit, one staged file, and two entries on the
  // unstaged side, the changed b.txt and the untracked new.txt.
  WorkTree() { testsupport::add_changes_on_both_sides(repo); }
};

TEST(SessionWorkingTree, RowsFilesAndDiffsOfBothSides) {
  WorkTree w;
  Session s = open(w.repo.dir());
  EXPECT_EQ(s.working_rows(),
            (std::vector<seltra::Side>{seltra::Side::Unstaged, seltra::Side::Staged}));
  EXPECT_EQ(s.rows(), 3u);
  // The two working rows come first, so the only commit moves to row 2 and there are three rows in
  // total.
  EXPECT_EQ(s.row_of(Selection::commit(0)), 2u);
  EXPECT_FALSE(s.raw_status.empty());
  s.step(Down);
  s.settle();
  EXPECT_EQ(s.selection, Selection::working(seltra::Side::Unstaged));
  // Details belong to commits; a working row has files and diffs but no details.
  EXPECT_FALSE(s.details);
  ASSERT_EQ(s.diffs.size(), 2u);
  EXPECT_EQ(s.diffs[0].label, "b.txt");
  EXPECT_EQ(s.diffs[0].hunks[0].lines[1].text, "b2");
  EXPECT_EQ(s.diffs[1].label, "new.txt");
  EXPECT_EQ(s.diffs[1].kind, seltra::ChangeKind::Untracked);
  s.step(Down);
  s.settle();
  EXPECT_EQ(s.selection, Selection::working(seltra::Side::Staged));
  ASSERT_EQ(s.diffs.size(), 1u);
  EXPECT_EQ(s.diffs[0].hunks[0].lines[1].text, "a2");
  EXPECT_EQ(s.file, FileRef::working(seltra::Side::Staged, 0));
}

TEST(SessionWorkingTree, StagingTheLastUnstagedFileMovesToTheStagedRow) {
  WorkTree w;
  // Without the untracked file b.txt is the only unstaged entry, so staging it makes the whole
  // unstaged row disappear.
  w.repo.remove("new.txt");
  Session s = open(w.repo.dir());
  s.step(Down);
  s.settle();
  ASSERT_EQ(s.selection, Selection::working(seltra::Side::Unstaged));
  s.stage(seltra::Side::Unstaged, 0);
  s.settle();
  EXPECT_EQ(s.message, "staged b.txt");
  // The selected row is gone, so the selection moves on to the side that still has entries and
  // starts at its first file.
  EXPECT_EQ(s.selection, Selection::working(seltra::Side::Staged));
  EXPECT_EQ(s.file, FileRef::working(seltra::Side::Staged, 0));
  ASSERT_EQ(s.diffs.size(), 2u);
  // stage() moves an entry away from the side it is given, so the staged side means unstaging.
  // Index 1 is b.txt, staged a moment ago.
  s.stage(seltra::Side::Staged, 1);
  s.settle();
  EXPECT_EQ(s.message, "unstaged b.txt");
  // The unstaged row is back above this one, but the selection stays on the staged side and isn't
  // pulled up to the first row.
  EXPECT_EQ(s.selection, Selection::working(seltra::Side::Staged));
  EXPECT_EQ(s.file, FileRef::working(seltra::Side::Staged, 0));  // list got shorter
}

TEST(SessionPoll, OutsideEditsRefreshTheListsAndKeepThePosition) {
  WorkTree w;
  Session s = open(w.repo.dir());
  s.step(Down);
  s.settle();
  s.step_file(Down);
  s.settle();
  ASSERT_EQ(s.file, FileRef::working(seltra::Side::Unstaged, 1));
  // Kept to show that a poll without outside changes leaves the stored status output exactly as it
  // was.
  const std::string before = s.raw_status;

  s.poll();  // nothing changed
  s.settle();
  EXPECT_EQ(s.raw_status, before);
  EXPECT_EQ(s.file, FileRef::working(seltra::Side::Unstaged, 1));

  w.repo.write("c.txt", "c\n");  // sorts between b.txt and new.txt
  s.poll();
  s.settle();
  ASSERT_EQ(s.changes.unstaged.size(), 3u);
  // new.txt stays selected, one place further down.
  EXPECT_EQ(s.file, FileRef::working(seltra::Side::Unstaged, 2));
  // The diffs are renewed along with the list, so the new file appears between the two that were
  // loaded before.
  EXPECT_EQ(s.diffs[1].label, "c.txt");

  // A status command that starts failing changes nothing and says nothing.
  s.message = "kept";
  // Git can't read an index with this content, so each status command from here on fails.
  w.repo.write(".git/index", "garbage");
  s.poll();
  s.settle();
  EXPECT_EQ(s.message, "kept");
  // A failed poll keeps the last good lists, so a passing failure doesn't empty the screen. The
  // reload below doesn't hide the same failure.
  EXPECT_EQ(s.changes.unstaged.size(), 3u);
  // The same failure on a reload empties the lists and reports it.
  s.reload();
  s.settle();
  EXPECT_TRUE(s.changes.unstaged.empty());
  EXPECT_TRUE(s.raw_status.empty());
  EXPECT_NE(s.message.find("index"), std::string::npos) << s.message;
}

TEST(SessionPoll, OutsideCommitWithAWorkingRowSelectedReloads) {
  WorkTree w;
  Session s = open(w.repo.dir());
  s.step(Down);
  s.settle();
  ASSERT_EQ(s.diffs.size(), 2u);
  // Committing in another program while a working row is selected reloads,
  // and the row stays selected with its files while it is still there.
  w.repo.git({"commit", "-q", "-m", "outside"});
  s.poll();
  s.settle();
  EXPECT_EQ(s.commits.size(), 2u);
  // The outside commit took the staged file with it, so only the unstaged row remains, and it is
  // the row that was selected.
  EXPECT_EQ(s.working_rows(), std::vector<seltra::Side>{seltra::Side::Unstaged});
  EXPECT_EQ(s.selection, Selection::working(seltra::Side::Unstaged));
  EXPECT_EQ(s.file, seltra::FileRef::working(seltra::Side::Unstaged, 0));
  EXPECT_FALSE(s.diffs.empty());
}

}  // namespace
