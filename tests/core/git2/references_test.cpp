#include "git2/references.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <string>

#include "fixture.hpp"
#include "process.hpp"
#include "seltra/repo.hpp"

namespace seltra::git2 {
namespace {

using testsupport::Repo;

std::string trimmed(std::string s) {
  while (!s.empty() && (s.back() == '\n' || s.back() == '\r')) s.pop_back();
  return s;
}

// Each listed name with its id and, when known, its peeled id ("-" if not).
using Listing = std::map<std::string, std::pair<std::string, std::string>>;

Result<Listing> listing(const Repo& repo) {
  auto opened = Repository::discover(repo.dir());
  if (!opened) return opened.take_error();
  auto refs = list_references(opened->get());
  if (!refs) return refs.take_error();
  Listing out;
  std::string previous;
  for (const References::Entry& e : refs->entries) {
    const std::string name(refs->name(e));
    EXPECT_LT(previous, name) << "not sorted, or listed twice";
    previous = name;
    out[name] = {e.target.hex(), e.has_peeled ? e.peeled.hex() : "-"};
  }
  return out;
}

void write(const std::filesystem::path& path, const std::string& text) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

// Loose and packed references together: a loose one hides the packed one of
// its name unless it can't be read; symbolic ones take the id their chain
// ends at, and those that end nowhere, loop or go on too long are left out;
// packed annotated tags carry their peeled ids.
TEST(References, LooseHidePackedAndSymbolicOnesResolve) {
  Repo repo;
  const std::string base = repo.commit("base");
  const std::string tip = repo.commit("tip");
  repo.git_at_clock({"tag", "-a", "-m", "annotated", "v1", base});
  const std::string tag = trimmed(repo.git({"rev-parse", "v1"}));
  repo.git({"update-ref", "refs/remotes/origin/main", base});
  repo.git({"branch", "moved", base});
  repo.git({"branch", "broken", base});
  repo.git({"pack-refs", "--all"});
  repo.git({"update-ref", "refs/heads/moved", tip});  // loose now, packed still says base
  repo.git({"update-ref", "refs/pull/1/head", tip});
  const auto refs = repo.dir() / ".git/refs";
  write(refs / "heads/broken", "not an id\n");  // unreadable: the packed one shows
  write(refs / "heads/locked.lock", tip + "\n");
  write(refs / "remotes/origin/HEAD", "ref: refs/remotes/origin/main\n");
  write(refs / "heads/chain", "ref: refs/remotes/origin/HEAD  \n");
  write(refs / "heads/to-head", "ref: HEAD\n");
  write(refs / "heads/dangling", "ref: refs/heads/missing\n");
  write(refs / "heads/loop-a", "ref: refs/heads/loop-b\n");
  write(refs / "heads/loop-b", "ref: refs/heads/loop-a\n");
  for (int i = 0; i < 7; ++i)
    write(refs / ("heads/long" + std::to_string(i)),
          "ref: refs/heads/long" + std::to_string(i + 1) + "\n");
  write(refs / "heads/long7", tip + "\n");

  const auto got = listing(repo);
  ASSERT_TRUE(got.ok()) << got.error().text;
  const std::pair<std::string, std::string> at_base{base, "-"}, at_tip{tip, "-"};
  Listing want = {
      {"refs/heads/main", at_tip},           {"refs/heads/moved", at_tip},
      {"refs/heads/broken", at_base},        {"refs/heads/chain", at_base},
      {"refs/heads/to-head", at_tip},        {"refs/pull/1/head", at_tip},
      {"refs/remotes/origin/HEAD", at_base}, {"refs/remotes/origin/main", at_base},
      {"refs/tags/v1", {tag, base}},
  };
  // Six symbolic references in a row resolve, as in libgit2; seven don't.
  for (int i = 1; i <= 7; ++i) want["refs/heads/long" + std::to_string(i)] = at_tip;
  EXPECT_EQ(*got, want);
}

// The packed-refs file as libgit2 reads it: comments and a traits line
// first, "\r\n" line ends, an entry repeated (the last counts), a last line
// without its end; anything else that doesn't parse fails the listing.
TEST(References, PackedFileFormat) {
  Repo repo;
  const std::string a = repo.commit("a");
  const std::string b = repo.commit("b");
  const std::string upper = [&] {
    std::string s = b;
    for (char& c : s) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return s;
  }();
  struct Case {
    const char* name;
    std::string file;
    std::optional<Listing> want;  // nullopt: the listing fails
  };
  const Case cases[] = {
      {"traits, comments, CRLF, repeats",
       "# pack-refs with: peeled fully-peeled sorted \n# more\n" + a + " refs/x/one\r\n" + a +
           " refs/x/two\n^" + b + "\n" + upper + " refs/x/one\n",
       Listing{{"refs/heads/main", {b, "-"}}, {"refs/x/one", {b, "-"}}, {"refs/x/two", {a, b}}}},
      {"no final newline after a peeled line", a + " refs/x/one\n^" + b,
       Listing{{"refs/heads/main", {b, "-"}}, {"refs/x/one", {a, b}}}},
      {"empty file", "", Listing{{"refs/heads/main", {b, "-"}}}},
      {"short id", a.substr(0, 39) + " refs/x/one\n", std::nullopt},
      {"no space", a + "\trefs/x/one\n", std::nullopt},
      {"no newline", a + " refs/x/one", std::nullopt},
      {"bad peeled id", a + " refs/x/one\n^zz\n", std::nullopt},
      {"traits line cut short", "# pack-refs with: peeled", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    write(repo.dir() / ".git/packed-refs", c.file);
    const auto got = listing(repo);
    if (!c.want) {
      ASSERT_FALSE(got.ok());
      EXPECT_EQ(got.error().text, "corrupted packed references file");
      continue;
    }
    ASSERT_TRUE(got.ok()) << got.error().text;
    EXPECT_EQ(*got, *c.want);
  }
}

}  // namespace
}  // namespace seltra::git2

namespace seltra::git2 {
namespace {

TEST(References, NamesGitRefuses) {
  const struct {
    const char* name;
    bool ok;
  } cases[] = {
      {"refs/heads/main", true},
      {"refs/heads/a.b", true},
      {"refs/heads/a@b", true},
      {"refs/heads/x{y}", true},
      {"refs/heads/caf\xc3\xa9", true},
      {"refs/heads/a./b", true},
      {"HEAD", true},
      {"refs/heads/with space", false},
      {"refs/heads/a@{u}", false},
      {"refs/heads/ctl\x01", false},
      {"refs/heads/del\x7f", false},
      {"refs/heads/x..y", false},
      {"refs/heads/.dot", false},
      {"refs/heads/end.lock", false},
      {"refs/heads/end.", false},
      {"refs/heads//b", false},
      {"refs/heads/", false},
      {"/refs/heads/a", false},
      {"refs/heads/star*", false},
      {"refs/heads/q?", false},
      {"refs/heads/br[", false},
      {"refs/heads/back\\slash", false},
      {"refs/heads/ti~lde", false},
      {"refs/heads/ca^ret", false},
      {"refs/heads/co:lon", false},
      {"@", false},
      {"", false},
  };
  for (const auto& c : cases) EXPECT_EQ(well_formed(c.name), c.ok) << c.name;
}

// References whose names git refuses, loose and packed, are left out as git
// leaves them out of its own listing.
TEST(References, ListedAsGitListsThem) {
  Repo repo;
  const std::string tip = repo.commit("tip");
  const char* names[] = {"refs/heads/with space",  "refs/heads/a@{u}", "refs/heads/ctl\x01x",
                         "refs/heads/x..y",        "refs/heads/end.",  "refs/heads/star*",
                         "refs/heads/ti~lde",      "refs/heads/a.b",   "refs/heads/a@b",
                         "refs/heads/caf\xc3\xa9", "refs/tags/co:lon", "refs/tags/ok"};
  std::string packed;
  for (const char* name : names) {
    write(repo.dir() / ".git" / (std::string(name) + "-loose"), tip + "\n");
    packed += tip + " " + name + "\n";
  }
  write(repo.dir() / ".git/packed-refs", packed);
  const auto got = listing(repo);
  ASSERT_TRUE(got.ok()) << got.error().text;
  std::string ours;
  for (const auto& [name, ids] : *got) ours += name + "\n";
  // git warns about each one it skips.
  const auto theirs =
      testsupport::run({"git", "-C", repo.dir().string(), "for-each-ref", "--format=%(refname)"});
  ASSERT_EQ(theirs.status, 0) << theirs.err;
  EXPECT_EQ(ours, theirs.out);
  EXPECT_NE(theirs.err.find("ignoring"), std::string::npos) << theirs.err;
}

}  // namespace
}  // namespace seltra::git2
