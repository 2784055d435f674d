// The changed files of a commit and the patches of its files, on small
// fixture repositories built with git.

#include "diff/changes.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "diff_print.hpp"
#include "fixture.hpp"
#include "process.hpp"
#include "seltra/diff.hpp"

namespace {

using seltra::ChangeKind;
using seltra::Hunk;
using seltra::LineKind;
using seltra::Oid;
using seltra::Paths;
using seltra::Repository;
using seltra::diff::FileChange;
using testsupport::Repo;

// Builds small repositories commit by commit and compares the library's changed files, and the
// hunks of chosen blob pairs, with lists written by hand. Expected ids are looked up from
// revisions such as HEAD^:a.txt, so they must be built while HEAD is still the commit under test.
// changes_of and patch_of open the repository anew at each call and so see what the preceding git
// commands left. Both record an error as a test failure, which is why the tests that expect an
// error call the library directly. Expected lists are in byte order, with a rename placed by its
// source path.
Repository open(const std::filesystem::path& dir) {
  auto repo = Repository::discover(dir);
  EXPECT_TRUE(repo.ok()) << repo.error().text;
  return std::move(repo).value();
}

// Uses EXPECT and a default id on failure because the ASSERT macros of GoogleTest only work in
// functions returning void. A bad revision therefore marks the test as failed but lets it run on.
Oid id(Repo& repo, const std::string& rev) {
  auto parsed = Oid::parse(repo.rev(rev));
  EXPECT_TRUE(parsed) << "no object " << rev;
  return parsed.value_or(Oid{});
}

// A FileChange whose ids are given as revisions ("HEAD:a.txt"), "" for absent.
FileChange change(Repo& repo, ChangeKind kind, std::string path, const std::string& old_rev,
                  const std::string& new_rev) {
  FileChange f;
  f.kind = kind;
  f.path = std::move(path);
  // The revision is resolved here and now: HEAD means the commit that is current at this call. An
  // empty string leaves the id unset, as expected for an added or deleted side, a symbolic link or
  // a submodule.
  if (!old_rev.empty()) f.old = id(repo, old_rev);
  if (!new_rev.empty()) f.new_ = id(repo, new_rev);
  return f;
}

// Takes the source before the target, for paths as for revisions. Copies are expected through this
// helper too, since they are listed with kind Renamed and their source in old_path.
FileChange renamed(Repo& repo, std::string old_path, std::string path, const std::string& old_rev,
                   const std::string& new_rev) {
  FileChange f = change(repo, ChangeKind::Renamed, std::move(path), old_rev, new_rev);
  f.old_path = std::move(old_path);
  return f;
}

// The changed files of `rev`, read whole; read a tree entry at a time as
// well, which must give the same list (or the same error).
std::vector<FileChange> changes_of(Repo& repo, const std::string& rev, const Paths& paths = {}) {
  Repository r = open(repo.dir());
  auto list = seltra::diff::changes(r, id(repo, rev), paths);
  EXPECT_TRUE(list.ok()) << list.error().text;
  auto reader = seltra::diff::ChangesReader::start(r, id(repo, rev), paths);
  EXPECT_TRUE(reader.ok());
  if (reader) {
    // Starts at 1 because the call that returns true ends the loop without counting itself:
    // answers of false, false, true give 3 steps. The result is taken only after that last call.
    std::size_t steps = 1;
    while (!reader->step(1)) ++steps;
    auto sliced = reader->take();
    EXPECT_EQ(sliced.ok(), list.ok());
    if (sliced && list) {
      EXPECT_EQ(*sliced, *list);
    }
    // One entry a step: a commit that changed files took several.
    if (list && !list->empty()) {
      EXPECT_GT(steps, 1u);
    }
  }
  // A failed listing becomes an empty list. A test that expects no files still fails then, through
  // the check on list.ok() above.
  return list.ok() ? std::move(list).value() : std::vector<FileChange>{};
}

// Moves a file of the work tree; the next commit records it.
void move(Repo& repo, const std::string& from, const std::string& to) {
  // A rename does not create missing parent directories, so they are made first. For a target at
  // the top level the parent is the repository directory itself and nothing is created.
  std::filesystem::create_directories((repo.dir() / to).parent_path());
  std::filesystem::rename(repo.dir() / from, repo.dir() / to);
}

std::string lines(int from, int to, const std::string& word = "line") {
  std::string s;
  for (int i = from; i <= to; ++i) s += word + " " + std::to_string(i) + "\n";
  return s;
}

TEST(DiffChanges, RootCommitListsEveryFileAsAddedInByteOrder) {
  Repo repo;
  repo.write("b.txt", "b\n");
  repo.write("a/z.txt", "z\n");
  repo.write("a.c", "c\n");
  repo.write("B.txt", "B\n");
  repo.commit("root");
  // Upper case sorts before lower case, and "a.c" before "a/z.txt" because '.' is 0x2E and '/' is
  // 0x2F. The order is that of whole paths, not of directories and then their files.
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Added, "B.txt", "", "HEAD:B.txt"),
                change(repo, ChangeKind::Added, "a.c", "", "HEAD:a.c"),
                change(repo, ChangeKind::Added, "a/z.txt", "", "HEAD:a/z.txt"),
                change(repo, ChangeKind::Added, "b.txt", "", "HEAD:b.txt"),
            }));
}

TEST(DiffChanges, MergeListsOnlyItsDifferencesToTheFirstParent) {
  Repo repo;
  repo.write("main.txt", "1\n");
  repo.write("side.txt", "1\n");
  repo.commit("root");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("side.txt", "2\n");
  repo.commit("side");
  repo.git({"checkout", "-q", "main"});
  repo.write("main.txt", "2\n");
  repo.commit("main");
  repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  // HEAD^1 is the tip of main and already holds the new main.txt, so only side.txt, brought in by
  // the merge, differs. Compared with the second parent, the list would hold main.txt instead.
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Modified, "side.txt", "HEAD^1:side.txt", "HEAD:side.txt"),
            }));
}

TEST(DiffChanges, RenamesArePairedAndSortedByTheirSource) {
  Repo repo;
  repo.write("x.txt", lines(1, 20));
  repo.write("m.txt", lines(1, 20, "other"));
  repo.commit("root");
  move(repo, "x.txt", "b.txt");            // pure rename
  move(repo, "m.txt", "dir/m moved.txt");  // rename with a small edit
  // Keeps 18 of the 20 lines and replaces the last two by one, which leaves the file similar
  // enough to be paired with m.txt although the blobs differ.
  repo.write("dir/m moved.txt", lines(1, 18, "other") + "edited\n");
  repo.write("c.txt", "new\n");
  repo.commit("renames");
  // The rename of x.txt comes last although its new name, b.txt, would sort first: the order is
  // c.txt, m.txt, x.txt, using the source path of each rename.
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Added, "c.txt", "", "HEAD:c.txt"),
                renamed(repo, "m.txt", "dir/m moved.txt", "HEAD^:m.txt", "HEAD:dir/m moved.txt"),
                renamed(repo, "x.txt", "b.txt", "HEAD^:x.txt", "HEAD:b.txt"),
            }));
}

TEST(DiffChanges, DirectoryReplacedByAFileIsItsFilesDeletedAndTheFileAdded) {
  Repo repo;
  repo.write("d/one.txt", "1\n");
  repo.write("d/sub/two.txt", "2\n");
  // Git orders a directory in a tree as if its name ended in '/'. The directory d therefore comes
  // after d.txt and the file d before it, so the two entries named d stand at different places in
  // the old and new trees and must still be handled correctly.
  repo.write("d.txt", "unchanged\n");
  repo.commit("root");
  repo.remove("d");
  repo.write("d", "now a file\n");
  repo.commit("replace");
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Added, "d", "", "HEAD:d"),
                change(repo, ChangeKind::Deleted, "d/one.txt", "HEAD^:d/one.txt", ""),
                change(repo, ChangeKind::Deleted, "d/sub/two.txt", "HEAD^:d/sub/two.txt", ""),
            }));
}

TEST(DiffChanges, FileReplacingADirectoryWhoseFileMoved) {
  Repo repo;
  repo.write("d/x.txt", lines(1, 5));
  repo.write("d/y.txt", lines(1, 5, "y"));
  repo.commit("root");
  move(repo, "d/x.txt", "e/x.txt");
  // Needed although x.txt has moved away: d still holds y.txt, and a file can't be written under
  // the name of an existing directory.
  repo.remove("d");
  repo.write("d", "a file\n");
  repo.commit("replace");
  // The rename keeps its place by the source d/x.txt, between the new file d and the deleted
  // d/y.txt. The text of the new file has nothing in common with y.txt, so those two stay an
  // addition and a deletion.
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Added, "d", "", "HEAD:d"),
                renamed(repo, "d/x.txt", "e/x.txt", "HEAD^:d/x.txt", "HEAD:e/x.txt"),
                change(repo, ChangeKind::Deleted, "d/y.txt", "HEAD^:d/y.txt", ""),
            }));
}

TEST(DiffChanges, TypeChangesAreOneModificationWithTheLinkSideAbsent) {
  Repo repo;
  repo.write("link", lines(1, 5));
  repo.write("target.txt", "t\n");
  repo.write("exec.sh", "echo\n");
  repo.commit("root");
  // The old file has to go first, since a symbolic link can't be created at a path that exists.
  repo.remove("link");
  std::filesystem::create_symlink("target.txt", repo.dir() / "link");
  std::filesystem::permissions(repo.dir() / "exec.sh", std::filesystem::perms::owner_exec,
                               std::filesystem::perm_options::add);
  repo.commit("file to link, mode change");
  // Only the mode of exec.sh changed, so it is listed as modified with the same blob id on both
  // sides. The link has a blob in git as well, holding its target path, but a link's id is left
  // out.
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Modified, "exec.sh", "HEAD^:exec.sh", "HEAD:exec.sh"),
                change(repo, ChangeKind::Modified, "link", "HEAD^:link", ""),
            }));
  // Without this step, a write that follows the link would change target.txt and leave the link as
  // it was.
  repo.remove("link");
  repo.write("link", "a file again\n");
  repo.commit("link to file");
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{change(repo, ChangeKind::Modified, "link", "", "HEAD:link")}));
}

TEST(DiffChanges, SubmodulesStayWithoutIds) {
  Repo repo;
  repo.write("a.txt", "a\n");
  const std::string first = repo.commit("root");
  // Mode 160000 marks a submodule entry, whose id names a commit. Writing it straight into the
  // index needs neither a second repository nor a directory in the work tree; any commit id will
  // do, here that of the root.
  repo.git({"update-index", "--add", "--cacheinfo", "160000," + first + ",sub"});
  // Commits the index as it stands. repo.commit is not used because it records the state of the
  // work tree, where no sub exists.
  repo.git_at_clock({"commit", "-q", "-m", "add submodule"});
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{change(repo, ChangeKind::Added, "sub", "", "")}));
  // Points the entry at the commit just made, simply to have a different id from the first one.
  // The entry is already in the index, so --add is no longer needed.
  repo.git({"update-index", "--cacheinfo", "160000," + repo.rev("HEAD") + ",sub"});
  repo.git_at_clock({"commit", "-q", "-m", "move submodule"});
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{change(repo, ChangeKind::Modified, "sub", "", "")}));
}

TEST(DiffChanges, MissingFirstParentMeansTheEmptyTree) {
  Repo repo;
  repo.write("a.txt", "1\n");
  repo.commit("one");
  repo.write("a.txt", "2\n");
  repo.write("b.txt", "b\n");
  repo.commit("two");
  testsupport::TempDir dest;
  auto cloned = testsupport::run({"git", "clone", "-q", "--depth", "1",
                                  "file://" + repo.dir().string(), (dest.path() / "c").string()});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  Repository shallow = open(dest.path() / "c");
  auto list = seltra::diff::changes(shallow, id(repo, "HEAD"), Paths{});
  ASSERT_TRUE(list.ok()) << list.error().text;
  // In the full history a.txt is a modification. In the clone the parent commit named by HEAD
  // can't be read, so both files are listed as added. Ids taken from the original repository fit,
  // as the objects are the same.
  EXPECT_EQ(*list, (std::vector<FileChange>{
                       change(repo, ChangeKind::Added, "a.txt", "", "HEAD:a.txt"),
                       change(repo, ChangeKind::Added, "b.txt", "", "HEAD:b.txt"),
                   }));
}

// Works on loose objects, stored under the first two hex digits as directory and the other 38 as
// file name. If the object isn't there the assertion records a failure but returns from this
// helper only, and the calling test goes on.
void remove_object(Repo& repo, const std::string& hex) {
  ASSERT_TRUE(
      std::filesystem::remove(repo.dir() / ".git/objects" / hex.substr(0, 2) / hex.substr(2)))
      << hex;
}

// A blob that can't be read is skipped by rename detection; a subtree that
// can't be read fails the listing with the library's text.
TEST(DiffChanges, MissingObjects) {
  Repo repo;
  repo.write("d/x.txt", "1\n");
  repo.write("e.txt", lines(1, 10));
  repo.commit("root");
  repo.write("d/x.txt", "2\n");
  move(repo, "e.txt", "f.txt");
  repo.write("f.txt", lines(1, 9));
  repo.commit("change");
  // The file f.txt keeps 9 of the 10 lines of e.txt and would otherwise be paired with it, so the
  // separate deletion and addition below come from the missing blob alone. The id of e.txt still
  // resolves, as it is read from the parent's tree.
  remove_object(repo, repo.rev("HEAD^:e.txt"));
  EXPECT_EQ(changes_of(repo, "HEAD"),
            (std::vector<FileChange>{
                change(repo, ChangeKind::Modified, "d/x.txt", "HEAD^:d/x.txt", "HEAD:d/x.txt"),
                change(repo, ChangeKind::Deleted, "e.txt", "HEAD^:e.txt", ""),
                change(repo, ChangeKind::Added, "f.txt", "", "HEAD:f.txt"),
            }));
  const std::string subtree = repo.rev("HEAD:d");
  // The tree of d differs between the two commits, so the listing can't skip it as unchanged and
  // has to read it.
  remove_object(repo, subtree);
  Repository r = open(repo.dir());
  auto list = seltra::diff::changes(r, id(repo, "HEAD"), Paths{});
  ASSERT_FALSE(list.ok());
  EXPECT_NE(list.error().text.find(subtree), std::string::npos) << list.error().text;
}

TEST(DiffChanges, NamesWithSpacesAndInvalidUtf8) {
  Repo repo;
  repo.write("with space.txt", "s\n");
  repo.write("bad\xff name.txt", "x\n");
  repo.write("caf\xc3\xa9.txt", "e\n");
  repo.commit("names");
  // The byte 0xff is not valid UTF-8 and appears in the listed path as U+FFFD, the bytes ef bf bd.
  // The revision keeps the raw byte, because git looks names up as they are stored. Valid UTF-8
  // such as the accented letter passes unchanged.
  EXPECT_EQ(
      changes_of(repo, "HEAD"),
      (std::vector<FileChange>{
          change(repo, ChangeKind::Added, "bad\xef\xbf\xbd name.txt", "", "HEAD:bad\xff name.txt"),
          change(repo, ChangeKind::Added, "caf\xc3\xa9.txt", "", "HEAD:caf\xc3\xa9.txt"),
          change(repo, ChangeKind::Added, "with space.txt", "", "HEAD:with space.txt"),
      }));
}

TEST(DiffChanges, PathsKeepFilesInsideTheEntriesAndRenamesTouchingThem) {
  Repo repo;
  repo.write("src/x.c", "1\n");
  // The directory srcx starts with the letters of src, so a filter that compared bare prefixes
  // would wrongly let this file through for "src".
  repo.write("srcx/y.c", "1\n");
  repo.write("lib/y.c", lines(1, 10));
  repo.write("a \u2192 b", "1\n");  // a name that looks like a rename
  repo.commit("root");
  repo.write("src/x.c", "2\n");
  repo.write("srcx/y.c", "2\n");
  repo.write("a \u2192 b", "2\n");
  move(repo, "lib/y.c", "src/y.c");
  repo.commit("change");
  // The rename leads because its source, lib/y.c, sorts before src/x.c.
  const std::vector<FileChange> src = {
      renamed(repo, "lib/y.c", "src/y.c", "HEAD^:lib/y.c", "HEAD:src/y.c"),
      change(repo, ChangeKind::Modified, "src/x.c", "HEAD^:src/x.c", "HEAD:src/x.c"),
  };
  EXPECT_EQ(changes_of(repo, "HEAD", Paths::of({"src"})), src);
  // The rename is kept when either end lies inside the filter: its target matches "src" above, its
  // source matches "lib" here.
  EXPECT_EQ(changes_of(repo, "HEAD", Paths::of({"lib"})), std::vector<FileChange>{src.front()});
  EXPECT_EQ(changes_of(repo, "HEAD").size(), 4u);
  // The file named "a → b" must not be taken for a rename to b. Its whole name has to be given to
  // select it, as the next check does.
  EXPECT_EQ(changes_of(repo, "HEAD", Paths::of({"b"})), std::vector<FileChange>{});
  EXPECT_EQ(changes_of(repo, "HEAD", Paths::of({"a \u2192 b"})),
            std::vector<FileChange>{change(repo, ChangeKind::Modified, "a \u2192 b",
                                           "HEAD^:a \u2192 b", "HEAD:a \u2192 b")});
}

// A modification of a.txt, a copy of it as copy.txt and a rename of r.txt.
void copy_and_rename(Repo& repo, const std::string& renames) {
  if (!renames.empty()) repo.git({"config", "diff.renames", renames});
  repo.write("a.txt", lines(1, 30));
  repo.write("r.txt", lines(1, 30, "rename me"));
  repo.commit("root");
  // The copied file has to change in the same commit, since plain copy detection takes only
  // changed files as sources. copy.txt gets the old text of a.txt, so it matches the old blob
  // exactly.
  repo.write("a.txt", lines(1, 29) + "changed\n");
  repo.write("copy.txt", lines(1, 30));
  move(repo, "r.txt", "s.txt");
  repo.commit("copy and rename");
}

TEST(DiffChanges, RenameTrackingFollowsDiffRenames) {
  for (const std::string setting : {"", "true", "false", "copies", "copy"}) {
    SCOPED_TRACE("diff.renames=" + setting);
    Repo repo;
    copy_and_rename(repo, setting);
    // The two copy settings extend rename detection rather than replace it, so r.txt is paired
    // with s.txt under them as well. Only "false" turns pairing off; the empty string leaves the
    // option unset and behaves like "true".
    const bool renames = setting != "false", copies = setting == "copies" || setting == "copy";
    // The branches below append in listing order, so no sort is needed: a.txt, then the copy by
    // its source a.txt or the addition by its own name, then r.txt, then s.txt.
    std::vector<FileChange> expected = {
        change(repo, ChangeKind::Modified, "a.txt", "HEAD^:a.txt", "HEAD:a.txt")};
    if (copies) {
      expected.push_back(renamed(repo, "a.txt", "copy.txt", "HEAD^:a.txt", "HEAD:copy.txt"));
    } else {
      expected.push_back(change(repo, ChangeKind::Added, "copy.txt", "", "HEAD:copy.txt"));
    }
    if (renames) {
      expected.push_back(renamed(repo, "r.txt", "s.txt", "HEAD^:r.txt", "HEAD:s.txt"));
    } else {
      expected.push_back(change(repo, ChangeKind::Deleted, "r.txt", "HEAD^:r.txt", ""));
      expected.push_back(change(repo, ChangeKind::Added, "s.txt", "", "HEAD:s.txt"));
    }
    EXPECT_EQ(changes_of(repo, "HEAD"), expected);
  }
}

// libgit2 reads diff.renameLimit as the number of sources each added file is
// compared with (plus one), not as git's bound on sources times targets.
// Files moved unchanged are paired before that, whatever the limit, as git
// pairs them.
TEST(DiffChanges, RenameLimitBoundsInexactRenamesOnly) {
  for (const std::string limit : {"", "1"}) {
    for (const bool edit : {false, true}) {
      SCOPED_TRACE("diff.renameLimit=" + limit + (edit ? ", edited" : ", unchanged"));
      Repo repo;
      if (!limit.empty()) repo.git({"config", "diff.renameLimit", limit});
      // Each file has its own word, so old1 resembles new1 and no other candidate. A pair that is
      // missed can't be replaced by a wrong one.
      for (int i = 1; i <= 3; ++i)
        repo.write("old" + std::to_string(i), lines(1, 9, "f" + std::to_string(i)));
      repo.commit("root");
      for (int i = 1; i <= 3; ++i) {
        move(repo, "old" + std::to_string(i), "new" + std::to_string(i));
        if (edit) repo.write("new" + std::to_string(i), lines(1, 8, "f" + std::to_string(i)));
      }
      repo.commit("renames");
      std::vector<FileChange> list = changes_of(repo, "HEAD");
      std::size_t renamed = 0;
      for (const auto& f : list) renamed += f.kind == ChangeKind::Renamed;
      const bool limited = !limit.empty() && edit;
      // With a limit of 1, each edited file is compared with two sources. Two of the three renames
      // are found; the third stays a deletion and an addition, giving 2 + 1 + 1 = 4 records. In
      // the other cases all three pair up and the list has 3.
      EXPECT_EQ(renamed, limited ? 2u : 3u);
      EXPECT_EQ(list.size(), limited ? 4u : 3u);
    }
  }
}

// Contents shared by several candidates are left to libgit2, which must pair
// them as git does: in path order, the rest left deleted or added.
TEST(DiffChanges, DuplicateContentsPairAsGitDoes) {
  struct Expected {
    ChangeKind kind;
    std::string old_path, path;  // old_path only for renames
  };
  struct Case {
    const char* name;
    std::vector<std::string> before, after;  // files of the same content
    std::vector<Expected> expected;
  };
  const Case cases[] = {
      {"two to two",
       {"a/one", "a/two"},
       {"b/one", "b/two"},
       {{ChangeKind::Renamed, "a/one", "b/one"}, {ChangeKind::Renamed, "a/two", "b/two"}}},
      {"two to one",
       {"a/x", "b/x"},
       {"c/x"},
       {{ChangeKind::Renamed, "a/x", "c/x"}, {ChangeKind::Deleted, "", "b/x"}}},
      {"one to two",
       {"c/x"},
       {"d/x", "e/x"},
       {{ChangeKind::Renamed, "c/x", "d/x"}, {ChangeKind::Added, "", "e/x"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    for (const auto& f : c.before) repo.write(f, "same\n");
    repo.commit("root");
    for (const auto& f : c.before) std::filesystem::remove(repo.dir() / f);
    for (const auto& f : c.after) repo.write(f, "same\n");
    repo.commit("move");
    std::vector<FileChange> expected;
    // The table is written in listing order, with a rename placed by its source: in "two to one",
    // a/x moved to c/x comes before the deleted b/x. For other kinds old_path stays empty and path
    // is the file's only name.
    for (const Expected& e : c.expected) {
      if (e.kind == ChangeKind::Renamed)
        expected.push_back(
            renamed(repo, e.old_path, e.path, "HEAD^:" + e.old_path, "HEAD:" + e.path));
      else if (e.kind == ChangeKind::Deleted)
        expected.push_back(change(repo, e.kind, e.path, "HEAD^:" + e.path, ""));
      else
        expected.push_back(change(repo, e.kind, e.path, "", "HEAD:" + e.path));
    }
    EXPECT_EQ(changes_of(repo, "HEAD"), expected);
  }
}

TEST(DiffChanges, ErrorsCarryTheLibraryText) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("root");
  Repository r = open(repo.dir());
  // A well-formed id that no object has. The message need only contain its first seven digits, so
  // abbreviated and full ids both pass.
  auto missing = seltra::diff::changes(r, *Oid::parse(std::string(40, 'a')), Paths{});
  ASSERT_FALSE(missing.ok());
  EXPECT_NE(missing.error().text.find("aaaaaaa"), std::string::npos) << missing.error().text;
  // This object exists but is a blob, not a commit. The wording is left open; the text just may
  // not be empty.
  auto blob = seltra::diff::changes(r, id(repo, "HEAD:a.txt"), Paths{});
  ASSERT_FALSE(blob.ok());
  EXPECT_FALSE(blob.error().text.empty());
}

// One record of each kind libgit2 reports, described directly.
TEST(DiffDescribe, KindsPathsAndIdsByMode) {
  const Oid a = *Oid::parse("1111111111111111111111111111111111111111");
  const Oid b = *Oid::parse("2222222222222222222222222222222222222222");
  struct Case {
    git_delta_t status;
    const char *old_path, *new_path;
    // Modes are octal as git stores them: 0100644 and 0100755 are regular files, 0120000 a
    // symbolic link, 0160000 a submodule, 0040000 a directory, and 0 an absent side. An id is
    // expected only for a regular file, so a directory that became a file has a new id but no old
    // one.
    std::uint16_t old_mode, new_mode;
    FileChange expected;
  };
  const std::vector<Case> cases = {
      {GIT_DELTA_ADDED, "n", "n", 0, 0100644, {"n", std::nullopt, b, ChangeKind::Added, {}}},
      {GIT_DELTA_ADDED,
       "l",
       "l",
       0,
       0120000,
       {"l", std::nullopt, std::nullopt, ChangeKind::Added, {}}},
      {GIT_DELTA_DELETED, "x", "x", 0100755, 0, {"x", a, std::nullopt, ChangeKind::Deleted, {}}},
      {GIT_DELTA_MODIFIED,
       "d",
       "d",
       0040000,
       0100644,
       {"d", std::nullopt, b, ChangeKind::Modified, {}}},
      {GIT_DELTA_TYPECHANGE,
       "f",
       "f",
       0100644,
       0120000,
       {"f", a, std::nullopt, ChangeKind::Modified, {}}},
      {GIT_DELTA_MODIFIED,
       "s",
       "s",
       0160000,
       0160000,
       {"s", std::nullopt, std::nullopt, ChangeKind::Modified, {}}},
      {GIT_DELTA_RENAMED,
       "p/a",
       "q/b",
       0100644,
       0100755,
       {"q/b", a, b, ChangeKind::Renamed, "p/a"}},
      {GIT_DELTA_COPIED,
       "a",
       "c\xfe",
       0100644,
       0100644,
       {"c\ufffd", a, b, ChangeKind::Renamed, "a"}},
  };
  for (const Case& c : cases) {
    git_diff_delta d{};
    d.status = c.status;
    d.old_file.path = c.old_path;
    d.new_file.path = c.new_path;
    d.old_file.mode = c.old_mode;
    d.new_file.mode = c.new_mode;
    // Both ids are filled in for every case, even where a side is absent or a link. An expected
    // nullopt thus shows that the id was dropped on account of the record, not that it was never
    // there.
    d.old_file.id = *a.raw();
    d.new_file.id = *b.raw();
    SCOPED_TRACE(c.expected.path);
    EXPECT_EQ(seltra::diff::describe(seltra::diff::from_delta(d)), c.expected);
  }
}

// Returns an empty list on failure, which equals the result for unchanged blobs; the check before
// it makes sure that a failed patch isn't mistaken for one.
std::vector<Hunk> patch_of(Repo& repo, const FileChange& f) {
  Repository r = open(repo.dir());
  auto hunks = seltra::diff::patch(r, f);
  EXPECT_TRUE(hunks.ok()) << hunks.error().text;
  return hunks.ok() ? std::move(hunks).value() : std::vector<Hunk>{};
}

std::vector<LineKind> kinds(const Hunk& h) {
  std::vector<LineKind> out;
  for (const auto& l : h.lines) out.push_back(l.kind);
  return out;
}

TEST(DiffPatch, AbsentOrMissingBlobsCountAsEmpty) {
  Repo repo;
  repo.write("a.txt", lines(1, 4));
  repo.commit("root");
  const std::optional<Oid> blob = id(repo, "HEAD:a.txt");
  // Well formed, but no such object exists in the repository. The patch must treat it like an
  // absent side instead of failing.
  const std::optional<Oid> missing = Oid::parse(std::string(40, 'e'));
  struct Case {
    const char* name;
    std::optional<Oid> old, new_;
    const char* header;
    LineKind kind;
  };
  for (const Case& c : {Case{"added", std::nullopt, blob, "@@ -1,0 +1,4 @@", LineKind::Added},
                        Case{"missing old", missing, blob, "@@ -1,0 +1,4 @@", LineKind::Added},
                        Case{"link side", blob, std::nullopt, "@@ -1,4 +1,0 @@", LineKind::Removed},
                        Case{"missing new", blob, missing, "@@ -1,4 +1,0 @@", LineKind::Removed}}) {
    SCOPED_TRACE(c.name);
    // The kind is Modified throughout, even for the case called "added", so the hunk has to follow
    // from the two blobs. An empty side is written as 1,0, the index of its first line plus one,
    // and the other side as 1,4.
    auto hunks = patch_of(repo, FileChange{"a.txt", c.old, c.new_, ChangeKind::Modified, {}});
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].header, c.header);
    EXPECT_EQ(kinds(hunks[0]), std::vector<LineKind>(4, c.kind));
    EXPECT_EQ(hunks[0].lines[3].text, "line 4");
  }
}

TEST(DiffPatch, SameBlobOrNoBlobsGiveNoHunks) {
  Repo repo;
  repo.write("a.txt", lines(1, 4));
  repo.commit("root");
  const Oid blob = id(repo, "HEAD:a.txt");
  EXPECT_TRUE(patch_of(repo, FileChange{"b", blob, blob, ChangeKind::Renamed, "a"}).empty());
  // The explicit length of 8 counts the leading NUL; without it the string would end there and be
  // empty.
  repo.write("b.bin", std::string("\0binary\n", 8));
  repo.commit("binary");
  const Oid binary = id(repo, "HEAD:b.bin");
  // Equal ids must yield no hunks even for binary content, where differing blobs would give a
  // "binary file" hunk.
  EXPECT_TRUE(
      patch_of(repo, FileChange{"b.bin", binary, binary, ChangeKind::Modified, {}}).empty());
  EXPECT_TRUE(
      patch_of(repo, FileChange{"sub", std::nullopt, std::nullopt, ChangeKind::Modified, {}})
          .empty());
}

TEST(DiffPatch, ANulByteAnywhereMakesABinaryFile) {
  Repo repo;
  repo.write("text.txt", lines(1, 3));
  // The NUL stands after 100000 other bytes, far beyond the first 8000 that git itself looks at,
  // so a check of only the beginning of the file would miss it.
  repo.write("late.bin", std::string(100000, 'x') + std::string(1, '\0') + "\n");
  repo.commit("root");
  const Oid text = id(repo, "HEAD:text.txt"), binary = id(repo, "HEAD:late.bin");
  // Tries both directions, because one binary side is enough, whichever it is.
  for (const auto& [old, new_] : {std::pair{text, binary}, std::pair{binary, text}}) {
    auto hunks = patch_of(repo, FileChange{"f", old, new_, ChangeKind::Modified, {}});
    ASSERT_EQ(hunks.size(), 1u);
    EXPECT_EQ(hunks[0].header, "binary file");
    EXPECT_TRUE(hunks[0].lines.empty());
  }
}

TEST(DiffPatch, ModifiedFileOfACommit) {
  Repo repo;
  repo.write("a.txt", lines(1, 10));
  repo.commit("root");
  repo.write("a.txt", lines(1, 4) + "five changed  \n" + lines(6, 10));
  repo.commit("change");
  auto files = changes_of(repo, "HEAD");
  ASSERT_EQ(files.size(), 1u);
  auto hunks = patch_of(repo, files[0]);
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].header, "@@ -2,7 +2,7 @@");
  EXPECT_EQ(kinds(hunks[0]),
            (std::vector<LineKind>{LineKind::Context, LineKind::Context, LineKind::Context,
                                   LineKind::Removed, LineKind::Added, LineKind::Context,
                                   LineKind::Context, LineKind::Context}));
  EXPECT_EQ(hunks[0].lines[3].text, "line 5");
  // The two spaces at the end of the new line are trimmed from the text.
  EXPECT_EQ(hunks[0].lines[4].text, "five changed");
}

}  // namespace

namespace {

TEST(DiffProbe, FilesAndPatchPrintOneLinePerRecord) {
  testsupport::Repo repo;
  repo.write("gone.txt", "bye\n");
  repo.write("kept.txt", "one\ntwo\n");
  repo.commit("root");
  repo.remove("gone.txt");
  repo.write("kept.txt", "one\n2\n");
  repo.commit("change");
  const std::string kept_old = repo.rev("HEAD^:kept.txt"), kept_new = repo.rev("HEAD:kept.txt");
  auto files = testsupport::run({SELTRA_PROBE, "files", repo.dir().string(), "HEAD"});
  EXPECT_EQ(files.status, 0) << files.err;
  // An absent id is printed as "-", and a tab separates the ids from the path, so paths with
  // spaces stay readable.
  EXPECT_EQ(files.out, "Deleted " + repo.rev("HEAD^:gone.txt") + " -\tgone.txt\n" + "Modified " +
                           kept_old + " " + kept_new + "\tkept.txt\n");
  // Here main~0 names the same commit as HEAD, which shows that the probe accepts revision
  // expressions and not just plain names.
  auto patch = testsupport::run({SELTRA_PROBE, "patch", repo.dir().string(), "main~0"});
  EXPECT_EQ(patch.status, 0) << patch.err;
  EXPECT_EQ(patch.out,
            "file\tgone.txt\n@@ -1,1 +1,0 @@\n-bye\n"
            "file\tkept.txt\n@@ -1,2 +1,2 @@\n one\n-two\n+2\n");
  auto bad = testsupport::run({SELTRA_PROBE, "files", repo.dir().string(), "nosuchrev"});
  EXPECT_EQ(bad.status, 1);
  // Searching backwards from position 0 can only match at the very start, so this checks the
  // prefix and leaves the rest of the message open.
  EXPECT_EQ(bad.err.rfind("seltra-probe: ", 0), 0u) << bad.err;
}

}  // namespace
