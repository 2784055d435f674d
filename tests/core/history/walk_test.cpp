/*
 * Builds small throwaway repositories with git commands and checks the rows that loading their
 * history gives: order, texts, labels, lanes and the error kept for a commit left out. Most tests
 * go through `load_ok`, which also fails when a commit was skipped; those that expect a skipped
 * commit use `try_load` and look at `skipped` themselves. Objects git would refuse to make are
 * written raw by `write_object`, and packs are broken in place by `damage_pack_entry`. The last
 * test drives `Loader` step by step, to see rows before the walk is over.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "git2/handles.hpp"
#include "row_print.hpp"
#include "seltra/history.hpp"
#include "seltra/repo.hpp"

namespace seltra::history {
namespace {

using testsupport::Repo;

// Strips line ends only, because git prints a newline after an id and the tests paste ids into
// commit headers, where a stray newline would end the header line early.
std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Writes an object exactly as given, bypassing git's checks.
std::string write_object(Repo& repo, const std::string& type, const std::string& body) {
  // `--literally` lets hash-object accept a malformed body and `-w` stores it; the body arrives on
  // stdin, so the bytes are kept as given.
  const auto out = testsupport::run(
      {"git", "-C", repo.dir().string(), "hash-object", "-t", type, "--literally", "-w", "--stdin"},
      {}, body);
  // A non-fatal check, since ASSERT macros can't be used in a function that returns a value; after
  // a failure the caller goes on with whatever was printed.
  EXPECT_EQ(out.status, 0) << out.err;
  return trimmed(out.out);
}

// The History of the repository at `dir`, which loads without skipping any
// commit.
Rows load_ok(const std::filesystem::path& dir, std::size_t limit = 32768) {
  // A failure is recorded by the EXPECT, and the early return of no rows then keeps the code from
  // dereferencing a result that holds an error.
  auto opened = Repository::discover(dir);
  EXPECT_TRUE(opened.ok()) << opened.error().text;
  if (!opened) return {};
  auto loaded = load(*opened, limit, Paths{});
  EXPECT_TRUE(loaded.ok()) << loaded.error().text;
  if (!loaded) return {};
  // The streamed text is evaluated only when the check fails, which is when `skipped` holds a
  // value, so the dereference never meets an empty optional.
  EXPECT_FALSE(loaded->skipped) << loaded->skipped->text;
  return std::move(loaded->commits);
}
Rows load_ok(Repo& repo, std::size_t limit = 32768) {
  return load_ok(repo.dir(), limit);
}

// Hands errors and `skipped` back to the caller without judging them, for repositories that are
// broken on purpose.
Result<Loaded> try_load(const std::filesystem::path& dir, std::size_t limit = 32768) {
  auto opened = Repository::discover(dir);
  if (!opened) return opened.take_error();
  return load(*opened, limit, Paths{});
}

// Overwrites the pack entry of `id` right after its header and the zlib
// stream's header, so that inflating it fails.
void damage_pack_entry(Repo& repo, const std::string& id) {
  // Expects a single pack, which callers ensure with `repack -a -d`; with several, the pack and
  // the index picked up last might not belong together.
  std::filesystem::path pack, idx;
  for (const auto& e : std::filesystem::directory_iterator(repo.dir() / ".git/objects/pack")) {
    if (e.path().extension() == ".pack") pack = e.path();
    if (e.path().extension() == ".idx") idx = e.path();
  }
  std::ifstream in(idx, std::ios::binary);
  // The extra parentheses around the first iterator keep this from being parsed as a function
  // declaration.
  const std::string idx_bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  // Prints one line per object, with the offset in the pack first and the id after it, so the
  // offset is found by searching for the id.
  const auto listed = testsupport::run({"git", "show-index"}, {}, idx_bytes);
  const auto at = listed.out.find(id);
  // Leaves only this helper on failure; a caller that must stop as well has to ask
  // `HasFatalFailure`.
  ASSERT_NE(at, std::string::npos);
  // Steps back to the start of the line holding the id. On the first line `rfind` gives npos, and
  // adding 1 wraps it to 0, the start of the text. `stoull` stops at the space after the offset.
  const std::uint64_t offset = std::stoull(listed.out.substr(listed.out.rfind('\n', at) + 1));
  // Git writes packs read-only, so opening one for writing would fail without this.
  std::filesystem::permissions(pack, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  std::fstream f(pack, std::ios::binary | std::ios::in | std::ios::out);
  // A two-byte entry header covers objects of 16 to 2047 bytes (4 size bits in the first byte, 7
  // in the second), so the commit must be in that range. It must also be stored whole: a delta
  // entry has a reference to its base before the zlib data, which is why callers repack with
  // `--window=0`.
  f.seekp(static_cast<std::streamoff>(offset + 4));  // past a two-byte entry and zlib header
  // Zeros read as a stored deflate block with length 0 and a length check of 0, where the check
  // must be the complement, 0xFFFF; inflating stops there with an error. The count is passed
  // because the text starts with a NUL.
  f.write("\0\0\0\0\0", 5);
}

std::vector<std::string> summaries(const Rows& commits) {
  std::vector<std::string> out;
  for (const auto& c : commits) out.push_back(c.summary);
  return out;
}

using Labels = std::vector<std::string>;

TEST(HistoryLoad, EmptyRepositoryGivesNoCommits) {
  Repo repo;
  EXPECT_TRUE(load_ok(repo).empty());
  // A bare repository has no `.git` directory below it, so discovery has to accept the directory
  // itself.
  Repo bare(true);
  EXPECT_TRUE(load_ok(bare).empty());
}

TEST(HistoryLoad, RecordsTextsAndLanes) {
  Repo repo;
  repo.set_clock(1700000000);  // 2023-11-14 22:13:20 UTC
  repo.commit("first");
  repo.write("a.txt", "a\n");
  // The CRLF becomes one space and the two spaces of indentation stay, giving three spaces in the
  // summary; the blank line ends it, so "body" is left out.
  repo.commit("second\r\n  wrapped\n\nbody");
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].summary, "second   wrapped");
  EXPECT_EQ(commits[0].author, "Ada Author");
  EXPECT_EQ(commits[0].date, "2023-11-14");
  EXPECT_EQ(commits[0].labels, Labels{"main"});
  EXPECT_EQ(commits[0].id.hex(), repo.rev("HEAD"));
  // The arguments are the commit's own lane, the lanes its lines to parents take, and the lanes of
  // other lines passing by. The root below has no parent, so its second list is empty.
  EXPECT_EQ(commits[0].row, Row::make(0, {0}, {}));
  EXPECT_EQ(commits[1].summary, "first");
  EXPECT_TRUE(commits[1].labels.empty());
  EXPECT_EQ(commits[1].row, Row::make(0, {}, {}));
}

TEST(HistoryLoad, LabelsInFullNameOrderAndPeeled) {
  Repo repo;
  const std::string base = repo.commit("base");
  const std::string tip = repo.commit("tip");
  // "b" is made before "a", so creation order can't pass for name order.
  repo.git({"branch", "b", tip});
  repo.git({"branch", "a", tip});
  repo.git({"tag", "t", tip});
  repo.git_at_clock({"tag", "-a", "-m", "annotated", "v1", base});
  // Points at the tag object v1, not at a commit, so it takes two steps of peeling to reach
  // "base".
  repo.git_at_clock({"tag", "-a", "-m", "tag of a tag", "v1-again", "v1"});
  repo.git({"update-ref", "refs/remotes/origin/main", tip});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
  // Of the two references outside branches, remotes and tags, the one under `refs/notes/` is shown
  // without its prefix, while the one under `refs/pull/` keeps its full name.
  repo.git({"update-ref", "refs/notes/odd", base});
  repo.git({"update-ref", "refs/pull/7/head", base});
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].labels, (Labels{"a", "b", "main", "origin/HEAD", "origin/main", "t"}));
  EXPECT_EQ(commits[1].labels, (Labels{"odd", "refs/pull/7/head", "v1", "v1-again"}));
}

TEST(HistoryLoad, PackedReferencesPeelLikeLooseOnes) {
  Repo repo;
  const std::string base = repo.commit("base");
  repo.commit("tip");
  repo.git_at_clock({"tag", "-a", "-m", "annotated", "v1", base});
  repo.git({"tag", "light", base});
  // Moves the references into the packed-refs file, where an annotated tag is followed by a line
  // with its peeled id; "light" points straight at the commit and has no such line.
  repo.git({"pack-refs", "--all"});
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].labels, Labels{"main"});
  EXPECT_EQ(commits[1].labels, (Labels{"light", "v1"}));
}

TEST(HistoryLoad, DetachedHeadIsAStartPointWithoutALabel) {
  Repo repo;
  repo.commit("base");
  // From here on commits move HEAD alone and main stays on "base", so the new commit can be found
  // only by starting from HEAD.
  repo.git({"checkout", "-q", "--detach"});
  const std::string loose = repo.commit("only HEAD reaches this");
  const auto commits = load_ok(repo);
  EXPECT_EQ(summaries(commits), (std::vector<std::string>{"only HEAD reaches this", "base"}));
  EXPECT_EQ(commits[0].id.hex(), loose);
  EXPECT_TRUE(commits[0].labels.empty());
  EXPECT_EQ(commits[1].labels, Labels{"main"});
}

// Each stash entry is one row drawn from the commit it was made on: the
// commits holding its index and its untracked files are no rows.
TEST(HistoryLoad, EachStashEntryIsOneRow) {
  Repo repo;
  repo.write("f.txt", "one\n");
  repo.commit("base");
  repo.write("f.txt", "two\n");
  // Each push puts the file back to "one", so the next edit makes a new entry on the same base
  // commit.
  repo.git_at_clock({"stash", "push", "-q", "-m", "oldest"});
  repo.write("f.txt", "three\n");
  repo.git({"add", "f.txt"});
  repo.git_at_clock({"stash", "push", "-q", "-m", "staged"});
  repo.write("new.txt", "untracked\n");
  // An entry made with untracked files is a commit with three parents: the base, the index and the
  // untracked files. The other two entries have the first two.
  repo.git_at_clock({"stash", "push", "-q", "--include-untracked", "-m", "with new"});
  const auto commits = load_ok(repo);
  EXPECT_EQ(summaries(commits), (std::vector<std::string>{"On main: with new", "On main: staged",
                                                          "On main: oldest", "base"}));
  ASSERT_EQ(commits.size(), 4u);
  EXPECT_EQ(commits[0].labels, Labels{"stash@{0}"});
  EXPECT_EQ(commits[1].labels, Labels{"stash@{1}"});
  EXPECT_EQ(commits[2].labels, Labels{"stash@{2}"});
  // One lane each, although the stash commits have two or three parents: only the line to the base
  // is drawn.
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(commits[i].row.parent_lanes.size(), 1u) << i;
  EXPECT_EQ(commits[0].id.hex(), repo.rev("stash@{0}"));
  // `refs/stash` names the newest entry only; the older ones are found through its reflog, so this
  // fails if the reflog isn't read.
  EXPECT_EQ(commits[2].id.hex(), repo.rev("stash@{2}"));
}

TEST(HistoryLoad, ClockSkewListsTheParentFirst) {
  Repo repo;
  repo.set_clock(1700000000);
  const std::string root = repo.commit("root");
  repo.set_clock(1800000000);
  const std::string parent = repo.commit("parent from the future");
  // Makes the parent a start point of its own. Without this branch it would be reached only
  // through its child and would come after it.
  repo.git({"branch", "skewed"});
  repo.set_clock(1700000500);
  const std::string child = repo.commit("child");
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 3u);
  // The newest start point goes first: the parent at 1800000000, then the child at 1700000500,
  // then the root at 1700000000.
  EXPECT_EQ(commits[0].id.hex(), parent);
  EXPECT_EQ(commits[1].id.hex(), child);
  EXPECT_EQ(commits[2].id.hex(), root);
  // Reached from its own branch, the parent comes before its child; the
  // child's line to it then stays open to the end.
  EXPECT_EQ(commits[0].row, Row::make(0, {0}, {}));
  // Lane 0 is taken by the parent's line down to the root, so the child opens lane 1. Its line
  // waits for a commit already listed, and so still passes by at the root's row.
  EXPECT_EQ(commits[1].row, Row::make(1, {1}, {0}));
  EXPECT_EQ(commits[2].row, Row::make(0, {}, {1}));
}

TEST(HistoryLoad, AuthorIsKeptAsRecordedAndBadTimesGiveNoDate) {
  Repo repo;
  const std::string base = repo.commit("base");
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  // The author's time is no number, while the committer's time is valid; the name must survive
  // with its commas and dots.
  const std::string odd =
      write_object(repo, "commit",
                   "tree " + tree + "\nparent " + base +
                       "\nauthor Dr. J. Smith, Jr. <j@example.com> half past nine +0000\n"
                       "committer C <c@example.com> 1700000999 +0000\n\nodd time\n");
  // The time is a valid number here, but the offset +9999 is out of range. The byte `\xe9` alone
  // is not valid UTF-8 and is expected back as U+FFFD, the bytes EF BF BD.
  const std::string offset =
      write_object(repo, "commit",
                   "tree " + tree + "\nparent " + odd +
                       "\nauthor Ren\xe9 <r@example.com> 1700000000 +9999\n"
                       "committer C <c@example.com> 1700001000 +0000\n\nodd offset\n");
  repo.git({"update-ref", "refs/heads/main", offset});
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].author, "Ren\xEF\xBF\xBD");
  EXPECT_EQ(commits[0].date, "");
  EXPECT_EQ(commits[1].author, "Dr. J. Smith, Jr.");
  EXPECT_EQ(commits[1].date, "");
  EXPECT_EQ(commits[1].summary, "odd time");
}

TEST(HistoryLoad, LimitCountsCommitsAndKeepsLanesForUnlistedParents) {
  Repo repo;
  const std::string base = repo.commit("base");
  repo.commit("main 1");
  repo.git({"checkout", "-q", "-b", "side", base});
  repo.commit("side 1");
  repo.git({"checkout", "-q", "main"});
  repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge side", "side"});
  const auto commits = load_ok(repo, 2);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(summaries(commits), (std::vector<std::string>{"merge side", "side 1"}));
  // The merge sends its first parent down lane 0 and its second down lane 1. "side 1" then sits on
  // lane 1, with lane 0 passing by for "main 1", which the limit of 2 leaves unlisted.
  EXPECT_EQ(commits[0].row, Row::make(0, {0, 1}, {}));
  EXPECT_EQ(commits[1].row, Row::make(1, {1}, {0}));
  EXPECT_TRUE(load_ok(repo, 0).empty());
}

TEST(HistoryLoad, DanglingReferencesAreSkipped) {
  Repo repo;
  repo.commit("base");
  // Written as a file because git refuses to point a branch at an object that doesn't exist.
  // `load_ok` also checks that such a reference isn't reported as a skipped commit.
  std::ofstream(repo.dir() / ".git/refs/heads/dangling") << std::string(40, 'e') << "\n";
  repo.git({"symbolic-ref", "refs/heads/nowhere", "refs/heads/missing"});
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].labels, Labels{"main"});
}

// One bad object never empties the History: a reference to a tree or a
// blob is no start point, and a commit that can't be read or parsed is left
// out, ending its line like a parent beyond the listed commits, with the
// first such error kept for the status line.
TEST(HistoryLoad, UnreadableObjectsAreLeftOut) {
  struct Case {
    const char* name;
    // Builds on a repository whose main holds "base"; returns the commit
    // that should end its line at an unlisted parent, if any.
    std::function<std::string(Repo&)> setup;
    std::vector<std::string> listed;
    bool reported;  // whether an error is kept
  };
  const auto tree_of = [](Repo& repo) { return trimmed(repo.git({"rev-parse", "HEAD^{tree}"})); };
  // `extra` holds the header lines between the parent and the committer, here the author line. The
  // raw write lets `parent` name an object that is missing or broken.
  const auto child_of = [&](Repo& repo, const std::string& parent, const std::string& extra) {
    return write_object(repo, "commit",
                        "tree " + tree_of(repo) + "\nparent " + parent + "\n" + extra +
                            "committer A <a> 1800000000 +0000\n\nchild\n");
  };
  const std::vector<Case> cases = {
      {"annotated tag of a blob",
       [](Repo& repo) {
         repo.git({"tag", "-a", "-m", "a blob", "odd", "HEAD:f.txt"});
         return std::string();
       },
       {"base"},
       false},
      {"tag of a tree",
       [](Repo& repo) {
         repo.git({"tag", "odd", "HEAD^{tree}"});
         repo.git({"tag", "-a", "-m", "a tree", "odder", "HEAD^{tree}"});
         return std::string();
       },
       {"base"},
       false},
      {"missing parent",
       [&](Repo& repo) {
         const std::string child =
             child_of(repo, std::string(40, 'a'), "author A <a> 1800000000 +0000\n");
         repo.git({"update-ref", "refs/heads/orphan", child});
         return child;
       },
       {"child", "base"},
       true},
      {"parent without an author line",
       [&](Repo& repo) {
         const std::string broken = write_object(
             repo, "commit",
             "tree " + tree_of(repo) + "\ncommitter A <a> 1700000000 +0000\n\nno author\n");
         const std::string child = child_of(repo, broken, "author A <a> 1800000000 +0000\n");
         repo.git({"update-ref", "refs/heads/broken", child});
         // The broken commit is now both a parent and a start point of its own, and must be left
         // out either way.
         repo.git({"update-ref", "refs/heads/broken-too", broken});
         return child;
       },
       {"child", "base"},
       true},
      {"parent with a malformed parent line",
       [&](Repo& repo) {
         const std::string broken =
             write_object(repo, "commit",
                          "tree " + tree_of(repo) +
                              "\nparent nothex\nauthor A <a> 1700000000 +0000\n"
                              "committer A <a> 1700000000 +0000\n\nbad parent\n");
         const std::string child = child_of(repo, broken, "author A <a> 1800000000 +0000\n");
         repo.git({"update-ref", "refs/heads/broken", child});
         return child;
       },
       {"child", "base"},
       true},
      {"damaged pack entry of a parent",
       [](Repo& repo) {
         const std::string base = repo.rev("HEAD");
         const std::string child = repo.commit("child");
         // Puts both commits whole into one pack and drops the loose copies; a loose copy of
         // "base" would still be readable after the damage.
         repo.git({"repack", "-a", "-d", "-q", "--window=0"});
         damage_pack_entry(repo, base);
         return child;
       },
       {"child"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("f.txt", "x\n");
    repo.commit("base");
    const std::string cut = c.setup(repo);
    // An ASSERT that fails inside `damage_pack_entry` ends only that helper, so the test has to
    // stop here itself.
    if (HasFatalFailure()) return;
    auto loaded = try_load(repo.dir());
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_EQ(summaries(loaded->commits), c.listed);
    EXPECT_EQ(loaded->skipped.has_value(), c.reported);
    if (loaded->skipped) {
      EXPECT_FALSE(loaded->skipped->text.empty());
    }
    for (const Commit& commit : loaded->commits) {
      // Cases that return no id match no commit here, so the lane check is passed over for them.
      if (commit.id.hex() != cut) continue;
      // Its line goes on below it, to nothing listed.
      EXPECT_EQ(commit.row.parent_lanes.size(), 1u);
    }
  }
}

TEST(HistoryLoad, MissingParentJustPastTheLimitIsNeverRead) {
  Repo repo;
  repo.commit("base");
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string orphan = write_object(repo, "commit",
                                          "tree " + tree + "\nparent " + std::string(40, 'a') +
                                              "\nauthor A <a> 1800000000 +0000\n"
                                              "committer A <a> 1800000000 +0000\n\nlost parent\n");
  repo.git({"update-ref", "refs/heads/orphan", orphan});
  // With a limit of 1 the listing ends at the orphan, so its absent parent must not be looked up.
  // The "missing parent" case above has the same kind of commit under a large limit, and there an
  // error is kept.
  auto first = try_load(repo.dir(), 1);
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(summaries(first->commits), std::vector<std::string>{"lost parent"});
  EXPECT_FALSE(first->skipped.has_value());
}

// A shallow clone lists every commit it has; the commits at its edge, named
// in the shallow list, are root commits.
TEST(HistoryLoad, ShallowCloneListsItsCommitsWithoutTheCutParents) {
  Repo origin;
  const std::string base = origin.commit("one");
  origin.commit("two");
  origin.git({"checkout", "-q", "-b", "side", base});
  origin.commit("side");
  origin.git({"checkout", "-q", "main"});
  origin.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  origin.commit("four");
  testsupport::TempDir dir;
  const auto clone = dir.path() / "c";
  const auto cloned = testsupport::run(
      {"git", "clone", "-q", "--depth", "3", "file://" + origin.dir().string(), clone.string()});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  ASSERT_TRUE(std::filesystem::exists(clone / ".git/shallow"));
  const auto commits = load_ok(clone);
  // Git's own listing of the clone serves as the reference, so the order is checked as well as the
  // set of commits.
  const auto git_order = testsupport::lines(
      testsupport::run({"git", "-C", clone.string(), "rev-list", "--all", "HEAD"}).out);
  std::vector<std::string> ids;
  for (const auto& c : commits) ids.push_back(c.id.hex());
  EXPECT_EQ(ids, git_order);
  EXPECT_EQ(summaries(commits), (std::vector<std::string>{"four", "merge", "side", "two"}));
  // "side" and "two" are the edge: no lines go on below them.
  EXPECT_TRUE(commits[2].row.parent_lanes.empty());
  EXPECT_TRUE(commits[3].row.parent_lanes.empty());
}

// The walk reads commits from packs itself when they are stored whole there,
// and through libgit2 otherwise.
TEST(HistoryLoad, CommitsOfAlternatesAndDamagedPacksGoThroughLibgit2) {
  Repo origin;
  origin.commit("first");
  origin.commit("second");
  origin.git({"repack", "-a", "-d", "-q", "--window=0"});

  // A clone that borrows the origin's objects lists them all the same.
  testsupport::TempDir dir;
  const auto shared = dir.path() / "shared";
  const auto cloned =
      testsupport::run({"git", "clone", "-q", "--shared", origin.dir().string(), shared.string()});
  ASSERT_EQ(cloned.status, 0) << cloned.err;
  {
    auto opened = Repository::discover(shared);
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    auto loaded = load(*opened, 32768, Paths{});
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_EQ(summaries(loaded->commits), (std::vector<std::string>{"second", "first"}));
  }

  // A damaged entry: a zlib stream that breaks right after its header.
  // libgit2 can't read it either: the commit is left out, with libgit2's
  // error.
  damage_pack_entry(origin, origin.rev("HEAD"));
  auto damaged = try_load(origin.dir());
  ASSERT_TRUE(damaged.ok()) << damaged.error().text;
  // "first" is intact but missing too: it could be reached only through the parent line of the
  // damaged commit.
  EXPECT_TRUE(damaged->commits.empty());
  ASSERT_TRUE(damaged->skipped.has_value());
  EXPECT_FALSE(damaged->skipped->text.empty());
}

// Rows listed from the commit-graph have no texts until the walk is over,
// unless told: `tell` reads exactly the rows asked for, the last one too,
// while the walk goes on.
TEST(HistoryLoad, TellReadsTheTextsOfTheRowsAskedFor) {
  Repo repo;
  for (int i = 0; i < 12; ++i) repo.commit("commit " + std::to_string(i));
  // Gives the walk parents and dates without opening the commits, which is why rows can be listed
  // before their texts are known.
  repo.git({"commit-graph", "write", "--reachable"});
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  auto loader = Loader::start(*opened, 32768, Paths{});
  ASSERT_TRUE(loader.ok()) << loader.error().text;
  Rows rows;
  while (rows.size() < 8) loader->step(rows, 1);
  // Four of the 12 commits are left over at 8 rows. Were the walk finished, the texts would be
  // filled in and the checks below would prove nothing about `tell`.
  ASSERT_FALSE(loader->done());
  for (const Commit& c : rows) ASSERT_EQ(c.summary, "") << "the graph's rows come untold";
  // Takes a first row and a count: rows 2 to 5, which are "commit 9" down to "commit 6", as row i
  // holds commit 11 - i.
  loader->tell(rows, 2, 4);
  for (std::size_t i = 0; i < rows.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(rows[i].summary, i >= 2 && i < 6 ? "commit " + std::to_string(11 - i) : "");
    EXPECT_EQ(rows[i].author.empty(), i < 2 || i >= 6);
  }
  // Asked beyond the rows listed: as far as they go.
  loader->tell(rows, 6, 100);
  // With 8 rows the last is row 7, "commit 4", and 12 - 8 gives the same 4.
  EXPECT_EQ(rows.back().summary, "commit " + std::to_string(12 - rows.size()));
}

}  // namespace
}  // namespace seltra::history
