// Every git command acts on the repository on screen: the one git would pick
// from the environment at start-up, named to git outright afterwards, so
// that git never finds another one.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>

#include "fixture.hpp"
#include "seltra/repo.hpp"
#include "seltra/session.hpp"

namespace {

namespace fs = std::filesystem;
using seltra::Session;
using seltra::Side;
using testsupport::Repo;

// Sets environment variables for as long as it lives, then puts back what
// was there.
class Environment {
 public:
  void set(const char* name, const std::string& value) {
    const char* old = ::getenv(name);
    saved_.push_back({name, old ? std::optional<std::string>(old) : std::nullopt});
    ::setenv(name, value.c_str(), 1);
  }
  ~Environment() {
    for (auto it = saved_.rbegin(); it != saved_.rend(); ++it) {
      if (it->second)
        ::setenv(it->first, it->second->c_str(), 1);
      else
        ::unsetenv(it->first);
    }
  }

 private:
  std::vector<std::pair<const char*, std::optional<std::string>>> saved_;
};

// What `git ls-files -s` and `git log` say about a repository.
struct Snapshot {
  std::string index, log;
  explicit Snapshot(Repo& repo)
      : index(repo.git({"ls-files", "-s"})), log(repo.git({"log", "--format=%H %s"})) {}
  friend bool operator==(const Snapshot&, const Snapshot&) = default;
};

void expect_sound(Repo& repo) {
  auto fsck = repo.try_git({"fsck", "--no-progress"});
  EXPECT_EQ(fsck.status, 0) << fsck.out << fsck.err;
}

// Started in A with GIT_DIR and GIT_WORK_TREE naming B: the view shows B, and
// staging and committing change B only.
TEST(SessionRepository, GitDirAndWorkTreeFromTheEnvironment) {
  Repo a, b;
  a.write("a.txt", "a\n");
  a.commit("in a");
  b.write("b.txt", "b\n");
  b.commit("in b, first");
  b.commit("in b, second");
  b.write("b.txt", "changed\n");
  const Snapshot a_before(a);
  {
    Environment env;
    env.set("GIT_DIR", (b.dir() / ".git").string());
    env.set("GIT_WORK_TREE", b.dir().string());
    auto s = Session::new_(a.dir());
    ASSERT_TRUE(s) << s.error().text;
    EXPECT_EQ(s->workdir, b.dir());
    EXPECT_EQ(s->message, "2 commits");
    ASSERT_EQ(s->changes.unstaged.size(), 1u);
    EXPECT_EQ(s->changes.unstaged[0].path, "b.txt");
    s->stage(Side::Unstaged, 0);
    s->settle();
    EXPECT_EQ(s->message, "staged b.txt");
    s->commit("made in b");
    s->settle();
    EXPECT_EQ(s->commits.size(), 3u);
  }
  EXPECT_EQ(Snapshot(a), a_before);
  EXPECT_EQ(b.git({"log", "-1", "--format=%s"}), "made in b\n");
  EXPECT_EQ(b.git({"status", "--porcelain=v1", "-z"}), "");
  expect_sound(a);
  expect_sound(b);
}

// The repository and work tree git would use, for every way the environment
// and the configuration can name them, decided by `git rev-parse` run in the
// same directory with the same environment. libgit2 1.5 cannot be given a
// common directory of git's choosing: a GIT_COMMON_DIR other than the
// repository's own is refused rather than read wrongly.
TEST(SessionRepository, TheRepositoryGitWouldUse) {
  Repo a, b, c;
  a.commit("in a");
  b.commit("in b");
  Repo bare(true);
  testsupport::TempDir root;
  const fs::path plain = root.path() / "plain", w = root.path() / "w", g = root.path() / "g";
  const fs::path linked = root.path() / "linked";
  for (const fs::path& d : {plain, w, g, a.dir() / "sub"}) fs::create_directories(d);
  a.git({"worktree", "add", "-q", linked.string()});
  c.git({"config", "core.worktree", fs::relative(w, c.dir() / ".git").string()});
  std::ofstream(g / ".git") << "gitdir: " << (b.dir() / ".git").string() << "\n";
  const std::string a_git = (a.dir() / ".git").string(), b_git = (b.dir() / ".git").string();
  const std::string linked_git = a_git + "/worktrees/linked";

  const struct {
    const char* name;
    fs::path cwd;
    std::vector<std::pair<const char*, std::string>> env;
    bool refused_here = false;  // git would go on
  } cases[] = {
      {"nothing named", a.dir() / "sub", {}},
      {"GIT_DIR alone", a.dir(), {{"GIT_DIR", b_git}}},
      {"GIT_DIR alone in a folder", a.dir() / "sub", {{"GIT_DIR", b_git}}},
      {"GIT_DIR alone, relative",
       a.dir(),
       {{"GIT_DIR", fs::relative(b.dir() / ".git", a.dir()).string()}}},
      {"GIT_DIR alone outside any repository", plain, {{"GIT_DIR", b_git}}},
      {"GIT_DIR a .git file", a.dir(), {{"GIT_DIR", (g / ".git").string()}}},
      {"GIT_DIR naming no repository", a.dir(), {{"GIT_DIR", plain.string()}}},
      {"GIT_DIR and GIT_WORK_TREE", a.dir(), {{"GIT_DIR", b_git}, {"GIT_WORK_TREE", w.string()}}},
      {"GIT_WORK_TREE alone", a.dir() / "sub", {{"GIT_WORK_TREE", w.string()}}},
      {"GIT_WORK_TREE alone, relative",
       a.dir(),
       {{"GIT_WORK_TREE", fs::relative(w, a.dir()).string()}}},
      {"GIT_DIR of a bare repository", a.dir(), {{"GIT_DIR", bare.dir().string()}}},
      {"GIT_DIR of a bare repository and GIT_WORK_TREE",
       a.dir(),
       {{"GIT_DIR", bare.dir().string()}, {"GIT_WORK_TREE", w.string()}}},
      {"core.worktree", c.dir(), {}},
      {"core.worktree and GIT_DIR", a.dir(), {{"GIT_DIR", (c.dir() / ".git").string()}}},
      {"core.worktree and GIT_WORK_TREE", c.dir(), {{"GIT_WORK_TREE", plain.string()}}},
      {"a linked work tree", linked, {}},
      {"GIT_DIR of a linked work tree", a.dir() / "sub", {{"GIT_DIR", linked_git}}},
      {"GIT_COMMON_DIR the repository's own",
       a.dir(),
       {{"GIT_DIR", linked_git}, {"GIT_COMMON_DIR", a_git}}},
      {"GIT_COMMON_DIR alone, the repository's own", linked, {{"GIT_COMMON_DIR", a_git}}},
      // Set but empty is not unset to git: it refuses each.
      {"GIT_DIR empty", a.dir(), {{"GIT_DIR", ""}}},
      {"GIT_WORK_TREE empty", a.dir(), {{"GIT_WORK_TREE", ""}}},
      {"GIT_COMMON_DIR empty", a.dir(), {{"GIT_COMMON_DIR", ""}}},
      {"GIT_COMMON_DIR of another repository",
       a.dir(),
       {{"GIT_DIR", a_git}, {"GIT_COMMON_DIR", b_git}},
       true},
  };
  auto real = [](const std::string& p) { return fs::weakly_canonical(p).string(); };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    Environment env;
    for (const auto& [name, value] : k.env) env.set(name, value);
    const testsupport::InDirectory here(k.cwd);
    const auto git_dir = testsupport::run({"git", "rev-parse", "--absolute-git-dir"});
    const auto top = testsupport::run({"git", "rev-parse", "--show-toplevel"});
    auto repo = seltra::Repository::discover(".");
    if (git_dir.status != 0 || k.refused_here) {
      ASSERT_FALSE(repo) << "git: " << git_dir.err;
      if (k.refused_here) {
        EXPECT_NE(repo.error().text.find("GIT_COMMON_DIR"), std::string::npos) << repo.error().text;
      } else {
        EXPECT_NE(git_dir.err.find(repo.error().text), std::string::npos)
            << repo.error().text << "\ngit: " << git_dir.err;
      }
      continue;
    }
    ASSERT_TRUE(repo) << repo.error().text;
    EXPECT_EQ(real(repo->gitdir().string()), real(testsupport::lines(git_dir.out).at(0)));
    const auto workdir = repo->workdir();
    if (top.status != 0) {
      EXPECT_FALSE(workdir) << workdir->string() << "\ngit: " << top.err;
    } else {
      ASSERT_TRUE(workdir);
      EXPECT_EQ(real(workdir->string()), real(testsupport::lines(top.out).at(0)));
    }
  }
}

// A repository inside another one loses its .git while the view is open:
// staging and committing fail with git's words, and neither the enclosing
// repository (which has staged files of its own) nor the moved one changes.
TEST(SessionRepository, VanishedGitDirectoryCommitsNowhere) {
  Repo outer;
  outer.write("outer.txt", "outer\n");
  outer.commit("outer base");
  outer.write("outer.txt", "staged in outer\n");
  outer.git({"add", "outer.txt"});
  const fs::path inner_dir = outer.dir() / "inner";
  fs::create_directories(inner_dir);
  auto init = testsupport::run({"git", "init", "-q", "-b", "main", inner_dir.string()});
  ASSERT_EQ(init.status, 0) << init.err;
  auto inner_git = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"git", "-C", inner_dir.string()});
    auto o = testsupport::run(args);
    EXPECT_EQ(o.status, 0) << o.err;
    return o.out;
  };
  outer.write("inner/i.txt", "one\n");
  inner_git({"add", "i.txt"});
  inner_git({"commit", "-q", "-m", "inner base"});
  outer.write("inner/i.txt", "two\n");
  inner_git({"add", "i.txt"});

  auto s = Session::new_(inner_dir);
  ASSERT_TRUE(s) << s.error().text;
  ASSERT_EQ(s->changes.staged.size(), 1u);
  const Snapshot outer_before(outer);
  const std::string inner_index = inner_git({"ls-files", "-s"});

  const fs::path moved = outer.dir() / "inner.git";
  fs::rename(inner_dir / ".git", moved);
  s->commit("where does this go");
  s->settle();
  EXPECT_NE(s->message.find("not a git repository"), std::string::npos) << s->message;
  s->stage(Side::Staged, 0);
  s->settle();
  EXPECT_NE(s->message.find("not a git repository"), std::string::npos) << s->message;
  s->poll();
  s->settle();

  EXPECT_EQ(Snapshot(outer), outer_before);
  EXPECT_EQ(outer.git({"status", "--porcelain=v1", "-z", "--", "outer.txt"}),
            std::string("M  outer.txt") + '\0');
  fs::rename(moved, inner_dir / ".git");
  EXPECT_EQ(inner_git({"ls-files", "-s"}), inner_index);
  EXPECT_EQ(inner_git({"log", "--format=%s"}), "inner base\n");
  expect_sound(outer);
}

}  // namespace
