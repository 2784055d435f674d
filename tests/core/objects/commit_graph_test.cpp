// The commit-graph reader against git's own view of the commits it holds:
// one file, a chain of layers, octopus merges, and the graphs it must not
// trust.

#include "objects/commit_graph.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "fixture.hpp"

namespace {

namespace fs = std::filesystem;
using seltra::Oid;
using seltra::objects::CommitGraph;
using testsupport::lines;
using testsupport::Repo;

// main: root, a topic merged, and an octopus of three more branches.
void build(Repo& repo) {
  repo.write("a.txt", "a\n");
  repo.commit("root");
  for (const std::string b : {"b1", "b2", "b3", "b4"}) {
    repo.git({"checkout", "-q", "-b", b, "main"});
    repo.write(b + ".txt", b + "\n");
    repo.commit("on " + b);
  }
  repo.git({"checkout", "-q", "main"});
  repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge", "b1"});
  repo.git_at_clock({"merge", "-q", "-m", "octopus", "b2", "b3", "b4"});
}

// Every commit git lists, as the graph gives it: "id tree time parents...",
// or "id missing".
std::vector<std::string> read_all(Repo& repo, const CommitGraph& graph) {
  std::vector<std::string> out;
  std::vector<Oid> parents;
  for (const auto& line : lines(repo.git({"rev-list", "--all"}))) {
    const auto entry = graph.find(*Oid::parse(line), parents);
    std::string row = line;
    if (!entry) {
      out.push_back(row + " missing");
      continue;
    }
    row += " " + entry->tree.hex() + " " + std::to_string(entry->time);
    for (const Oid& p : parents) row += " " + p.hex();
    out.push_back(row);
  }
  return out;
}

// The same from git: "id tree time parents..." per commit.
std::vector<std::string> git_all(Repo& repo) {
  auto out = lines(repo.git({"log", "--all", "--format=%H %T %ct %P"}));
  for (auto& line : out)
    if (line.ends_with(' ')) line.pop_back();  // a root commit's empty %P
  return out;
}

std::string objects_dir(Repo& repo) {
  return (repo.dir() / ".git" / "objects").string();
}

TEST(CommitGraph, OneFileHoldsWhatTheCommitsSay) {
  Repo repo;
  build(repo);
  EXPECT_FALSE(CommitGraph::open(objects_dir(repo)).has_value());
  repo.git({"commit-graph", "write", "--reachable"});
  const auto graph = CommitGraph::open(objects_dir(repo));
  ASSERT_TRUE(graph.has_value());
  EXPECT_EQ(graph->size(), 7u);
  EXPECT_EQ(read_all(repo, *graph), git_all(repo));

  // A commit written after the graph isn't in it.
  repo.write("late.txt", "late\n");
  const std::string late = repo.commit("late");
  std::vector<Oid> parents;
  EXPECT_FALSE(graph->find(*Oid::parse(late), parents).has_value());
}

// A committer time past 2^32 seconds keeps its high bits.
TEST(CommitGraph, TimesPastThirtyTwoBits) {
  Repo repo;
  repo.write("a.txt", "a\n");
  const std::string base = repo.commit("base");
  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  const auto written = testsupport::run(
      {"git", "-C", repo.dir().string(), "hash-object", "-t", "commit", "-w", "--stdin"}, {},
      "tree " + tree + "\nparent " + base +
          "\nauthor A <a> 5000000000 +0000\ncommitter A <a> 5000000000 +0000\n\nfar ahead\n");
  ASSERT_EQ(written.status, 0) << written.err;
  repo.git({"update-ref", "refs/heads/main", written.out.substr(0, 40)});
  repo.git({"commit-graph", "write", "--reachable"});
  const auto graph = CommitGraph::open(objects_dir(repo));
  ASSERT_TRUE(graph.has_value());
  const auto all = git_all(repo);
  ASSERT_NE(all.front().find(" 5000000000 "), std::string::npos) << all.front();
  EXPECT_EQ(read_all(repo, *graph), all);
}

TEST(CommitGraph, ChainOfLayers) {
  Repo repo;
  build(repo);
  repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  repo.write("c.txt", "c\n");
  repo.commit("on top");
  repo.git({"checkout", "-q", "-b", "b5"});
  repo.write("b5.txt", "b5\n");
  repo.commit("on b5");
  repo.git({"checkout", "-q", "main"});
  repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge b5", "b5"});
  repo.git({"commit-graph", "write", "--reachable", "--split=no-merge"});
  const fs::path layers = repo.dir() / ".git" / "objects" / "info" / "commit-graphs";
  ASSERT_FALSE(fs::exists(repo.dir() / ".git" / "objects" / "info" / "commit-graph"));
  std::vector<std::string> chain;
  {
    std::ifstream in(layers / "commit-graph-chain");
    for (std::string line; std::getline(in, line);) chain.push_back(line);
  }
  ASSERT_EQ(chain.size(), 2u);
  {
    const auto graph = CommitGraph::open(objects_dir(repo));
    ASSERT_TRUE(graph.has_value());
    EXPECT_EQ(graph->size(), 10u);
    EXPECT_EQ(read_all(repo, *graph), git_all(repo));
  }

  // Without its top layer the chain still serves the commits below it.
  fs::remove(layers / ("graph-" + chain[1] + ".graph"));
  const auto lower = CommitGraph::open(objects_dir(repo));
  ASSERT_TRUE(lower.has_value());
  EXPECT_EQ(lower->size(), 7u);
  const auto got = read_all(repo, *lower);
  EXPECT_EQ(got.size(), 10u);
  EXPECT_EQ(std::count_if(got.begin(), got.end(),
                          [](const std::string& r) { return r.ends_with(" missing"); }),
            3);
}

// The changed-path filters against git's own tree comparisons: a path they
// rule out is one git finds unchanged from the first parent (for a root
// commit: absent), and they rule out nearly every such path; a commit of
// more changes than git's filters hold rules out nothing.
TEST(CommitGraph, ChangedPathFiltersRuleOutOnlyWhatIsUnchanged) {
  Repo repo;
  const std::vector<std::string> files = {"a.txt",        "src/b.c",   "src/c.c",
                                          "src/deep/d.h", "docs/e.md", "docs/f.md"};
  for (int i = 0; i < 40; ++i) {
    if (i % 9 == 4) {
      repo.git({"checkout", "-q", "-b", "side" + std::to_string(i)});
      repo.write("docs/side.md", std::to_string(i) + "\n");
      repo.commit("side " + std::to_string(i));
      repo.git({"checkout", "-q", "main"});
      repo.write(files[static_cast<std::size_t>(i) % files.size()], "main " + std::to_string(i));
      repo.commit("main " + std::to_string(i));
      repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge", "side" + std::to_string(i)});
      continue;
    }
    repo.write(files[static_cast<std::size_t>(i * 7) % files.size()], std::to_string(i) + "\n");
    if (i % 5 == 0) repo.write(files[static_cast<std::size_t>(i) % files.size()], "also\n");
    repo.commit("c" + std::to_string(i));
  }
  for (int i = 0; i < 600; ++i) repo.write("many/f" + std::to_string(i), "x\n");
  const std::string many = repo.commit("more changes than a filter holds");
  repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  const auto graph = CommitGraph::open(objects_dir(repo));
  ASSERT_TRUE(graph.has_value());
  const std::vector<std::string> paths = {"a.txt", "src",  "src/b.c", "src/deep",   "src/deep/d.h",
                                          "docs",  "many", "nowhere", "src/nowhere"};
  std::size_t unchanged = 0, ruled_out = 0;
  for (const auto& id : lines(repo.git({"rev-list", "--all"}))) {
    SCOPED_TRACE(id);
    const auto filter = graph->filter(*Oid::parse(id));
    ASSERT_TRUE(filter.has_value());
    // What git finds changed against the first parent, or held by a root.
    const auto parents = lines(repo.git({"rev-list", "--parents", "-n", "1", id}))[0];
    const auto changed = lines(repo.git(
        parents.size() > 40
            ? std::vector<std::string>{"diff-tree", "-r", "--name-only", parents.substr(41, 40), id}
            : std::vector<std::string>{"diff-tree", "--root", "--no-commit-id", "-r", "--name-only",
                                       id}));
    for (const std::string& path : paths) {
      const bool differs = std::any_of(changed.begin(), changed.end(), [&](const std::string& f) {
        return f == path || f.starts_with(path + "/");
      });
      const bool out = seltra::objects::PathKeys({path}).ruled_out(*filter);
      EXPECT_FALSE(differs && out) << path;
      if (!differs) ++unchanged;
      if (out) ++ruled_out;
      if (id == many) {
        EXPECT_FALSE(out) << path;
      }
    }
    // Several paths: ruled out only when each one is.
    EXPECT_EQ(seltra::objects::PathKeys({"a.txt", "docs"}).ruled_out(*filter),
              seltra::objects::PathKeys({"a.txt"}).ruled_out(*filter) &&
                  seltra::objects::PathKeys({"docs"}).ruled_out(*filter));
  }
  EXPECT_GT(ruled_out, unchanged * 9 / 10);
  // A graph written without filters has none.
  repo.git({"commit-graph", "write", "--reachable", "--no-changed-paths"});
  const auto plain = CommitGraph::open(objects_dir(repo));
  ASSERT_TRUE(plain.has_value());
  EXPECT_FALSE(plain->filter(*Oid::parse(many)).has_value());
}

// MurmurHash3 as git's filters use it (git's t0095-bloom.sh), the two
// versions agreeing on ASCII and differing on bytes above 0x7f.
TEST(CommitGraph, FilterHashes) {
  using seltra::objects::murmur3;
  EXPECT_EQ(murmur3(0, "", false), 0x00000000u);
  EXPECT_EQ(murmur3(0, "Hello world!", false), 0x627b0c2cu);
  EXPECT_EQ(murmur3(0, "The quick brown fox jumps over the lazy dog", false), 0x2e4ff723u);
  EXPECT_EQ(murmur3(0, "The quick brown fox jumps over the lazy dog", true), 0x2e4ff723u);
  EXPECT_NE(murmur3(0, "caf\xc3\xa9", false), murmur3(0, "caf\xc3\xa9", true));
}

// A graph whose layout doesn't hold together is not read at all.
TEST(CommitGraph, DamagedFilesAreNotTrusted) {
  Repo repo;
  build(repo);
  repo.git({"commit-graph", "write", "--reachable"});
  const fs::path file = repo.dir() / ".git" / "objects" / "info" / "commit-graph";
  std::string good;
  {
    std::ifstream in(file, std::ios::binary);
    good.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
  }
  const auto at = [&](const char* chunk) { return good.find(chunk, 8); };
  const struct {
    const char* name;
    std::string bytes;
  } cases[] = {
      {"another signature", "XGPH" + good.substr(4)},
      {"version 2", good.substr(0, 4) + '\x02' + good.substr(5)},
      {"SHA-256", good.substr(0, 5) + '\x02' + good.substr(6)},
      {"cut short", good.substr(0, good.size() / 2)},
      {"no commit data", good.substr(0, at("CDAT")) + "XDAT" + good.substr(at("CDAT") + 4)},
      {"a base it doesn't have", good.substr(0, 7) + '\x01' + good.substr(8)},
  };
  fs::permissions(file, fs::perms::owner_write, fs::perm_options::add);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    {
      std::ofstream out(file, std::ios::binary | std::ios::trunc);
      out << c.bytes;
    }
    EXPECT_FALSE(CommitGraph::open(objects_dir(repo)).has_value());
  }
}

}  // namespace
