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
