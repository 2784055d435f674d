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
  return loaded ? *loaded : Branches{};
}

std::string print(const Branches& b) {
  std::string out = "current=" + b.current.value_or("-");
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
         r.git({"pack-refs", "--all"});
         r.git({"tag", "zz"});
       },
       "current=main local:main tag:aa tag:zz"},
      {"remotes, a remote's symbolic HEAD and tags",
       [](Repo& r) {
         const std::string id = r.commit("one");
         r.git({"update-ref", "refs/remotes/origin/main", id});
         r.git({"update-ref", "refs/remotes/origin/dev", id});
         r.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/remotes/origin/main"});
         r.git({"tag", "v2"});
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
         r.git({"pack-refs", "--all"});
       },
       "current=main local:main remote:origin/HEAD remote:origin/main"},
      {"HEAD naming a branch that does not exist yet",
       [](Repo& r) {
         r.commit("one");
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
  repo.git({"update-ref", "refs/heads/caf\xE9", id});
  EXPECT_EQ(print(load(repo)), "current=main local:caf\xEF\xBF\xBD local:main");
}

}  // namespace
