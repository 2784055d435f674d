#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "fixture.hpp"
#include "row_print.hpp"
#include "seltra/history.hpp"
#include "seltra/repo.hpp"

namespace seltra::history {
namespace {

using testsupport::Repo;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Writes an object exactly as given, bypassing git's checks.
std::string write_object(Repo& repo, const std::string& type, const std::string& body) {
  const auto out = testsupport::run(
      {"git", "-C", repo.dir().string(), "hash-object", "-t", type, "--literally", "-w", "--stdin"},
      {}, body);
  EXPECT_EQ(out.status, 0) << out.err;
  return trimmed(out.out);
}

std::vector<Commit> load_ok(Repo& repo, std::size_t limit = 32768) {
  auto opened = Repository::discover(repo.dir());
  EXPECT_TRUE(opened.ok()) << opened.error().text;
  if (!opened) return {};
  auto loaded = load(*opened, limit, Paths{});
  EXPECT_TRUE(loaded.ok()) << loaded.error().text;
  if (!loaded) return {};
  return std::move(loaded).value();
}

Result<std::vector<Commit>> try_load(Repo& repo) {
  auto opened = Repository::discover(repo.dir());
  if (!opened) return opened.take_error();
  return load(*opened, 32768, Paths{});
}

std::vector<std::string> summaries(const std::vector<Commit>& commits) {
  std::vector<std::string> out;
  for (const auto& c : commits) out.push_back(c.summary);
  return out;
}

using Labels = std::vector<std::string>;

TEST(HistoryLoad, EmptyRepositoryGivesNoCommits) {
  Repo repo;
  EXPECT_TRUE(load_ok(repo).empty());
  Repo bare(true);
  EXPECT_TRUE(load_ok(bare).empty());
}

TEST(HistoryLoad, RecordsTextsAndLanes) {
  Repo repo;
  repo.set_clock(1700000000);  // 2023-11-14 22:13:20 UTC
  repo.commit("first");
  repo.write("a.txt", "a\n");
  repo.commit("second\r\n  wrapped\n\nbody");
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].summary, "second   wrapped");
  EXPECT_EQ(commits[0].author, "Ada Author");
  EXPECT_EQ(commits[0].date, "2023-11-14");
  EXPECT_EQ(commits[0].labels, Labels{"main"});
  EXPECT_EQ(commits[0].id.hex(), repo.rev("HEAD"));
  EXPECT_EQ(commits[0].row, Row::make(0, {0}, {}));
  EXPECT_EQ(commits[1].summary, "first");
  EXPECT_TRUE(commits[1].labels.empty());
  EXPECT_EQ(commits[1].row, Row::make(0, {}, {}));
}

TEST(HistoryLoad, LabelsInFullNameOrderAndPeeled) {
  Repo repo;
  const std::string base = repo.commit("base");
  const std::string tip = repo.commit("tip");
  repo.git({"branch", "b", tip});
  repo.git({"branch", "a", tip});
  repo.git({"tag", "t", tip});
  repo.git_at_clock({"tag", "-a", "-m", "annotated", "v1", base});
  repo.git_at_clock({"tag", "-a", "-m", "tag of a tag", "v1-again", "v1"});
  repo.git({"update-ref", "refs/remotes/origin/main", tip});
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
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
  repo.git({"pack-refs", "--all"});
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 2u);
  EXPECT_EQ(commits[0].labels, Labels{"main"});
  EXPECT_EQ(commits[1].labels, (Labels{"light", "v1"}));
}

TEST(HistoryLoad, DetachedHeadIsAStartPointWithoutALabel) {
  Repo repo;
  repo.commit("base");
  repo.git({"checkout", "-q", "--detach"});
  const std::string loose = repo.commit("only HEAD reaches this");
  const auto commits = load_ok(repo);
  EXPECT_EQ(summaries(commits), (std::vector<std::string>{"only HEAD reaches this", "base"}));
  EXPECT_EQ(commits[0].id.hex(), loose);
  EXPECT_TRUE(commits[0].labels.empty());
  EXPECT_EQ(commits[1].labels, Labels{"main"});
}

TEST(HistoryLoad, StashIsAStartPoint) {
  Repo repo;
  repo.write("f.txt", "one\n");
  repo.commit("base");
  repo.write("f.txt", "two\n");
  repo.git_at_clock({"stash", "push", "-q", "-m", "saved work"});
  const auto commits = load_ok(repo);
  // The stash commit, its index commit, and the base.
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].labels, Labels{"refs/stash"});
  EXPECT_EQ(commits[0].summary, "On main: saved work");
  EXPECT_EQ(commits[0].row.parent_lanes.size(), 2u);
  EXPECT_EQ(commits[2].summary, "base");
}

TEST(HistoryLoad, ClockSkewListsTheParentFirst) {
  Repo repo;
  repo.set_clock(1700000000);
  const std::string root = repo.commit("root");
  repo.set_clock(1800000000);
  const std::string parent = repo.commit("parent from the future");
  repo.git({"branch", "skewed"});
  repo.set_clock(1700000500);
  const std::string child = repo.commit("child");
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 3u);
  EXPECT_EQ(commits[0].id.hex(), parent);
  EXPECT_EQ(commits[1].id.hex(), child);
  EXPECT_EQ(commits[2].id.hex(), root);
  // Reached from its own branch, the parent comes before its child; the
  // child's line to it then stays open to the end.
  EXPECT_EQ(commits[0].row, Row::make(0, {0}, {}));
  EXPECT_EQ(commits[1].row, Row::make(1, {1}, {0}));
  EXPECT_EQ(commits[2].row, Row::make(0, {}, {1}));
}

TEST(HistoryLoad, AuthorIsKeptAsRecordedAndBadTimesGiveNoDate) {
  Repo repo;
  const std::string base = repo.commit("base");
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string odd =
      write_object(repo, "commit",
                   "tree " + tree + "\nparent " + base +
                       "\nauthor Dr. J. Smith, Jr. <j@example.com> half past nine +0000\n"
                       "committer C <c@example.com> 1700000999 +0000\n\nodd time\n");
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
  EXPECT_EQ(commits[0].row, Row::make(0, {0, 1}, {}));
  EXPECT_EQ(commits[1].row, Row::make(1, {1}, {0}));
  EXPECT_TRUE(load_ok(repo, 0).empty());
}

TEST(HistoryLoad, DanglingReferencesAreSkipped) {
  Repo repo;
  repo.commit("base");
  std::ofstream(repo.dir() / ".git/refs/heads/dangling") << std::string(40, 'e') << "\n";
  repo.git({"symbolic-ref", "refs/heads/nowhere", "refs/heads/missing"});
  const auto commits = load_ok(repo);
  ASSERT_EQ(commits.size(), 1u);
  EXPECT_EQ(commits[0].labels, Labels{"main"});
}

TEST(HistoryLoad, ReferencesToTreesOrBlobsFailTheLoad) {
  for (const std::string target : {"HEAD^{tree}", "HEAD:f.txt"}) {
    SCOPED_TRACE(target);
    Repo repo;
    repo.write("f.txt", "x\n");
    repo.commit("base");
    repo.git({"tag", "-a", "-m", "not a commit", "odd", target});
    auto loaded = try_load(repo);
    ASSERT_FALSE(loaded.ok());
    EXPECT_NE(loaded.error().text.find("not a commit"), std::string::npos) << loaded.error().text;
  }
}

TEST(HistoryLoad, MissingParentFailsTheLoad) {
  Repo repo;
  repo.commit("base");
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string orphan = write_object(repo, "commit",
                                          "tree " + tree + "\nparent " + std::string(40, 'a') +
                                              "\nauthor A <a> 1700000000 +0000\n"
                                              "committer A <a> 1700000000 +0000\n\nlost parent\n");
  repo.git({"update-ref", "refs/heads/orphan", orphan});
  auto loaded = try_load(repo);
  ASSERT_FALSE(loaded.ok());
  EXPECT_FALSE(loaded.error().text.empty());
  // Within the limit, the missing parent is never read.
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  auto first = load(*opened, 1, Paths{});
  ASSERT_TRUE(first.ok()) << first.error().text;
  EXPECT_EQ(first->size(), 1u);
}

TEST(HistoryLoad, CommitWithoutAuthorFailsTheLoad) {
  Repo repo;
  repo.commit("base");
  const std::string tree = trimmed(repo.git({"rev-parse", "HEAD^{tree}"}));
  const std::string broken = write_object(
      repo, "commit", "tree " + tree + "\ncommitter A <a> 1700000000 +0000\n\nno author\n");
  repo.git({"update-ref", "refs/heads/broken", broken});
  EXPECT_FALSE(try_load(repo).ok());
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
    EXPECT_EQ(summaries(*loaded), (std::vector<std::string>{"second", "first"}));
  }

  // A damaged entry: a zlib stream that breaks right after its header. The
  // load fails with libgit2's error instead of reading anything.
  const std::string head = origin.rev("HEAD");
  std::filesystem::path pack, idx;
  for (const auto& e : std::filesystem::directory_iterator(origin.dir() / ".git/objects/pack")) {
    if (e.path().extension() == ".pack") pack = e.path();
    if (e.path().extension() == ".idx") idx = e.path();
  }
  std::ifstream in(idx, std::ios::binary);
  const std::string idx_bytes((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
  const auto listed = testsupport::run({"git", "show-index"}, {}, idx_bytes);
  const auto at = listed.out.find(head);
  ASSERT_NE(at, std::string::npos);
  const std::uint64_t offset = std::stoull(listed.out.substr(listed.out.rfind('\n', at) + 1));
  std::filesystem::permissions(pack, std::filesystem::perms::owner_write,
                               std::filesystem::perm_options::add);
  {
    std::fstream f(pack, std::ios::binary | std::ios::in | std::ios::out);
    f.seekp(static_cast<std::streamoff>(offset + 4));  // past a two-byte entry and zlib header
    f.write("\0\0\0\0\0", 5);
  }
  auto damaged = try_load(origin);
  ASSERT_FALSE(damaged.ok());
  EXPECT_FALSE(damaged.error().text.empty());
}

}  // namespace
}  // namespace seltra::history
