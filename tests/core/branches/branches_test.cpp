/*
 * Builds throwaway repositories with git commands and checks what the library reads back from
 * them. The first tests flatten the loaded branch, remote and tag names into one line, so a single
 * comparison covers the current branch, the grouping and the order. The last test compares the
 * detailed list with git's own listing entry by entry, then runs a second git command whose output
 * fills in the upstream fields.
 */
#include "seltra/branches.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "fixture.hpp"
#include "seltra/repo.hpp"

namespace {

using seltra::branches::Branches;
using testsupport::Repo;

Branches load(const Repo& repo) {
  auto opened = seltra::Repository::discover(repo.dir());
  EXPECT_TRUE(opened) << opened.error().text;
  auto loaded = seltra::branches::load(*opened);
  EXPECT_TRUE(loaded) << loaded.error().text;
  // A failed load is recorded above and gives an empty result, so the caller's comparison still
  // runs.
  return loaded ? *loaded : Branches{};
}

std::string print(const Branches& b) {
  std::string out = "current=" + b.current.value_or("-");
  // The groups come in a fixed order, but names within a group stay as loaded, so the expected
  // strings also check the sorting.
  for (const auto& [kind, list] :
       {std::pair{"local", &b.local}, std::pair{"remote", &b.remote}, std::pair{"tag", &b.tags}})
    for (const auto& name : *list) out += std::string(" ") + kind + ":" + name;
  return out;
}

TEST(BranchesLoad, Table) {
  struct Case {
    const char* name;
    std::function<void(Repo&)> setup;
    const char* expected;
  };
  // HEAD names a branch even before the first commit, which is why the empty repository expects a
  // current branch but no local one.
  const Case cases[] = {
      {"no references yet", [](Repo&) {}, "current=main"},
      {"one commit", [](Repo& r) { r.commit("one"); }, "current=main local:main"},
      {"detached HEAD",
       [](Repo& r) {
         r.commit("one");
         r.git({"switch", "-q", "--detach", "main"});
       },
       "current=- local:main"},
      {"slashes and case order",
       [](Repo& r) {
         r.commit("one");
         // Created out of order on purpose. The expected order is by byte value, which puts the
         // capitals Alpha and Zeta before beta.
         for (const char* b : {"feature/x/y", "beta", "Zeta", "Alpha", "feature/a"})
           r.git({"branch", b});
         r.git({"switch", "-q", "feature/x/y"});
       },
       "current=feature/x/y local:Alpha local:Zeta local:beta local:feature/a local:feature/x/y "
       "local:main"},
      // The loose references are read before the packed ones.
      {"packed and loose tags",
       [](Repo& r) {
         r.commit("one");
         r.git({"tag", "aa"});
         // Packing between the two tags leaves aa packed and zz loose. Reading order alone would
         // give zz first; the expected text wants them by name.
         r.git({"pack-refs", "--all"});
         r.git({"tag", "zz"});
       },
       "current=main local:main tag:aa tag:zz"},
      {"remotes, a remote's symbolic HEAD and tags",
       [](Repo& r) {
         const std::string id = r.commit("one");
         // Writing the reference directly gives a remote-tracking branch without a remote to fetch
         // from.
         r.git({"update-ref", "refs/remotes/origin/main", id});
         r.git({"update-ref", "refs/remotes/origin/dev", id});
         r.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
         r.git({"tag", "v2"});
         // This reference points at a tag object rather than a commit, yet is listed by name like
         // the lightweight v2.
         r.git({"tag", "-a", "-m", "annotated", "v1"});
       },
       "current=main local:main remote:origin/HEAD remote:origin/dev remote:origin/main tag:v1 "
       "tag:v2"},
      {"notes, stash and other namespaces left out",
       [](Repo& r) {
         const std::string id = r.commit("one");
         r.git({"notes", "add", "-m", "a note"});
         r.git({"update-ref", "refs/other/thing", id});
         r.write("f.txt", "dirty\n");
         // A plain stash ignores untracked files, so the file must be in the index for refs/stash
         // to be created.
         r.git({"add", "f.txt"});
         r.git({"stash", "-q"});
       },
       "current=main local:main"},
      {"packed and loose alike; a broken loose reference left out",
       [](Repo& r) {
         r.commit("one");
         r.git({"branch", "packed"});
         r.git({"pack-refs", "--all"});
         r.git({"branch", "loose"});
         r.write(".git/refs/heads/broken", "not an id\n");
       },
       "current=main local:loose local:main local:packed"},
      {"a symbolic reference whose target is gone is listed, as libgit2 lists it",
       [](Repo& r) {
         const std::string id = r.commit("one");
         r.git({"update-ref", "refs/remotes/origin/main", id});
         r.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/gone"});
         // Git packs origin/main but leaves symbolic references loose, so the two entries come
         // from different stores.
         r.git({"pack-refs", "--all"});
       },
       "current=main local:main remote:origin/HEAD remote:origin/main"},
      {"HEAD naming a branch that does not exist yet",
       [](Repo& r) {
         r.commit("one");
         // The current name comes from HEAD's target alone: orphan is current without appearing
         // among the local branches.
         r.git({"symbolic-ref", "HEAD", "refs/heads/orphan"});
       },
       "current=orphan local:main"},
      {"HEAD naming a reference outside the three prefixes",
       [](Repo& r) {
         const std::string id = r.commit("one");
         r.git({"update-ref", "refs/other/x", id});
         r.git({"symbolic-ref", "HEAD", "refs/other/x"});
       },
       "current=- local:main"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    c.setup(repo);
    EXPECT_EQ(print(load(repo)), c.expected);
  }
}

TEST(BranchesLoad, InvalidUtf8NamesAreReplaced) {
  Repo repo;
  const std::string id = repo.commit("one");
  // The byte E9 on its own is not valid UTF-8, though git accepts it in a reference name.
  repo.git({"update-ref", "refs/heads/caf\xE9", id});
  EXPECT_EQ(print(load(repo)), "current=main local:caf\xEF\xBF\xBD local:main");
}

}  // namespace

namespace {

// The references window's list against git for-each-ref: names and kinds in
// order, the commit each ends at, its subject, the current branch, and the
// upstream words git gives for the local branches.
TEST(BranchesList, AgainstGitForEachRef) {
  Repo origin;
  origin.write("a.txt", "a\n");
  origin.commit("base");
  origin.write("a.txt", "a\nb\n");
  // A subject over two lines, which git's %s joins with a space; the summary check below relies on
  // this.
  origin.commit("Two line\nsubject\n\nbody");
  origin.git({"branch", "release/1.0"});
  Repo repo;
  repo.git({"remote", "add", "origin", origin.dir().string()});
  repo.git({"fetch", "-q", "origin"});
  repo.git({"checkout", "-q", "-b", "main", "origin/main"});
  repo.git({"branch", "-q", "old", "origin/main~1"});
  // The branch sits on the first commit while its upstream is at the second, hence the expected
  // [behind 1].
  repo.git({"branch", "-q", "-u", "origin/main", "old"});
  repo.git({"branch", "-q", "--track", "behind", "origin/release/1.0"});
  // Moves the branch back one commit without touching its upstream setting, so it falls one behind
  // release/1.0.
  repo.git({"update-ref", "refs/heads/behind", "origin/main~1"});
  repo.write("a.txt", "mine\n");
  repo.commit("ahead by one");
  repo.git({"branch", "-q", "feature/x"});
  repo.git_at_clock({"tag", "-a", "-m", "release", "v1", "HEAD~1"});
  // Run between the two annotated tags, so v1 is packed and v2-loose is not; both must lead to
  // their commits.
  repo.git({"pack-refs", "--all"});
  repo.git_at_clock({"tag", "-a", "-m", "loose", "v2-loose", "HEAD"});
  repo.git({"tag", "light", "HEAD~2"});
  // A tag that ends at a tree has no commit to report, a case the loop below treats apart.
  repo.git({"tag", "a-tree", "HEAD^{tree}"});
  // Outside the prefixes asked of git below, so listing it would break the size comparison.
  repo.git({"update-ref", "refs/notes/commits", "HEAD"});

  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  auto refs = seltra::branches::list(*opened);
  ASSERT_TRUE(refs.ok()) << refs.error().text;
  // Six tab-separated fields: full name, short name, object id, the id a tag object points to,
  // object type, and a star for the current branch.
  const auto out = testsupport::run({"git", "-C", repo.dir().string(), "for-each-ref",
                                     "--format=%(refname)%09%(refname:short)%09%(objectname)%09%(*"
                                     "objectname)%09%(objecttype)%09%(HEAD)",
                                     "refs/heads/", "refs/remotes/", "refs/tags/"});
  ASSERT_EQ(out.status, 0);
  const auto expected = testsupport::lines(out.out);
  ASSERT_EQ(refs->size(), expected.size());
  for (std::size_t i = 0; i < expected.size(); ++i) {
    const auto& r = (*refs)[i];
    SCOPED_TRACE(r.full);
    std::vector<std::string> f;
    std::size_t at = 0;
    // Splitting by hand keeps empty fields, such as the fourth for anything but an annotated tag,
    // so the indexes below stay fixed. The last field has no tab after it and is added after the
    // loop.
    for (std::size_t tab; (tab = expected[i].find('\t', at)) != std::string::npos; at = tab + 1)
      f.push_back(expected[i].substr(at, tab - at));
    f.push_back(expected[i].substr(at));
    EXPECT_EQ(r.full, f[0]);
    // The offsets are the lengths of refs/remotes/, refs/tags/ and refs/heads/: 13, 10 and 11.
    EXPECT_EQ(r.name, r.kind == seltra::branches::Ref::Kind::Remote ? f[0].substr(13)
                      : r.kind == seltra::branches::Ref::Kind::Tag  ? f[0].substr(10)
                                                                    : f[0].substr(11));
    EXPECT_EQ(r.current, f[5] == "*");
    // For an annotated tag the object id is the tag's own, so the id it points to is the one to
    // compare.
    const std::string commit = f[4] == "tag" ? f[3] : f[2];
    if (f[1] == "a-tree") {
      EXPECT_FALSE(r.commit.has_value());
      continue;
    }
    ASSERT_TRUE(r.commit.has_value());
    EXPECT_EQ(r.commit->hex(), commit);
    EXPECT_EQ(r.summary + "\n", repo.git({"log", "-1", "--format=%s", commit}));
  }
  EXPECT_EQ((*refs)[0].name, "behind");

  std::vector<std::string> args = {"git", "-C", repo.dir().string()};
  for (const auto& a : seltra::branches::tracking_command()) args.push_back(a);
  const auto words = testsupport::run(args);
  ASSERT_EQ(words.status, 0) << words.err;
  // Must follow list, since it fills the upstream and track fields of entries already there.
  seltra::branches::take_tracking(*refs, words.out);
  std::vector<std::string> got;
  for (const auto& r : *refs)
    if (r.kind == seltra::branches::Ref::Kind::Local)
      got.push_back(r.name + "|" + r.upstream + "|" + r.track);
  EXPECT_EQ(got,
            (std::vector<std::string>{"behind|origin/release/1.0|[behind 1]", "feature/x||",
                                      "main|origin/main|[ahead 1]", "old|origin/main|[behind 1]"}));
}

}  // namespace
