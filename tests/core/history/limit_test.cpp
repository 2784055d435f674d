// Path-limited history: `simplify` on small graphs given by name, and the
// whole limited load (`Trees::touches`, `simplify`, the layout) on fixture
// repositories made with git.

#include "history/limit.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "named_graph.hpp"
#include "row_print.hpp"
#include "seltra/history.hpp"
#include "seltra/repo.hpp"

namespace seltra::history {
namespace {

using testsupport::Repo;

using testsupport::named_graph;
using testsupport::Pairs;

// `simplify` by names: the touching commits in walk order with their new
// parents.
Pairs simplified(const Pairs& pairs, const std::vector<std::string>& touching) {
  const auto n = named_graph(pairs);
  std::vector<bool> set(n.graph.id_count);
  for (const auto& t : touching) set[n.ids.at(t)] = true;
  const Graph out = simplify(n.graph, set);
  Pairs result;
  for (std::size_t r = 0; r < out.size(); ++r) {
    std::vector<std::string> parents;
    for (std::uint32_t k = out.begin(r); k < out.ends[r]; ++k)
      parents.push_back(n.names[out.parents[k]]);
    result.emplace_back(n.names[out.ids[r]], parents);
  }
  return result;
}

TEST(HistorySimplify, WorkedExamplesAndEdgeCases) {
  const struct {
    const char* name;
    Pairs pairs;
    std::vector<std::string> touching;
    Pairs want;
  } cases[] = {
      {"straight line, the middle commit not touching",
       {{"C", {"B"}}, {"B", {"A"}}, {"A", {}}},
       {"A", "C"},
       {{"C", {"A"}}, {"A", {}}}},
      {"merge taking the path from its first parent",
       {{"M", {"P1", "P2"}}, {"P1", {"X"}}, {"P2", {"X"}}, {"X", {}}},
       {"X", "P1"},
       {{"P1", {"X"}}, {"X", {}}}},
      {"merge changing the path against both parents, a non-touching commit on one side",
       {{"M", {"Q", "P2"}}, {"Q", {"P1"}}, {"P2", {"X"}}, {"P1", {"X"}}, {"X", {}}},
       {"X", "P1", "P2", "M"},
       {{"M", {"P1", "P2"}}, {"P2", {"X"}}, {"P1", {"X"}}, {"X", {}}}},
      {"redundant parents are kept",
       {{"K", {"M"}}, {"M", {"P1", "P2"}}, {"P1", {"X"}}, {"P2", {"X"}}, {"X", {}}},
       {"X", "P1", "K"},
       {{"K", {"P1", "X"}}, {"P1", {"X"}}, {"X", {}}}},
      {"repeated ancestors collapse",
       {{"K", {"M"}}, {"M", {"L", "R"}}, {"L", {"T"}}, {"R", {"T"}}, {"T", {}}},
       {"T", "K"},
       {{"K", {"T"}}, {"T", {}}}},
      {"parents beyond the listed commits contribute nothing",
       {{"K", {"N", "T"}}, {"N", {"gone"}}, {"T", {"gone too"}}},
       {"K", "T"},
       {{"K", {"T"}}, {"T", {}}}},
      {"a touching parent beyond the listed commits stays",
       {{"K", {"N"}}, {"N", {"B"}}},
       {"K", "B"},
       {{"K", {"B"}}}},
      {"a parent listed before its child contributes only when touching",
       {{"P", {"A"}}, {"K", {"P", "Q"}}, {"Q", {"A"}}, {"A", {}}},
       {"A", "K", "Q"},
       {{"K", {"Q"}}, {"Q", {"A"}}, {"A", {}}}},
      {"nothing touching", {{"B", {"A"}}, {"A", {}}}, {}, {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(simplified(c.pairs, c.touching), c.want);
  }
}

// The third worked example, laid out: M's lines go to P1 and P2, which both
// lead to X.
TEST(HistorySimplify, MergeAgainstBothParentsLaysOutConnected) {
  const Pairs pairs = {{"M", {"Q", "P2"}}, {"Q", {"P1"}}, {"P2", {"X"}}, {"P1", {"X"}}, {"X", {}}};
  const auto n = named_graph(pairs);
  std::vector<bool> touching(n.graph.id_count);
  for (const char* t : {"X", "P1", "P2", "M"}) touching[n.ids.at(t)] = true;
  EXPECT_EQ(layout(simplify(n.graph, touching)),
            (std::vector<Row>{Row::make(0, {0, 1}, {}), Row::make(1, {1}, {0}),
                              Row::make(0, {1}, {1}), Row::make(1, {}, {})}));
}

// The limited History of a fixture: each listed commit's summary and its
// row.
struct Listed {
  std::string summary;
  Row row;
  friend bool operator==(const Listed&, const Listed&) = default;
  friend std::ostream& operator<<(std::ostream& out, const Listed& l) {
    return out << l.summary << " " << ::testing::PrintToString(l.row);
  }
};

std::vector<Listed> limited(Repo& repo, std::vector<std::string> paths) {
  auto opened = Repository::discover(repo.dir());
  EXPECT_TRUE(opened.ok()) << opened.error().text;
  if (!opened) return {};
  auto loaded = load(*opened, 32768, Paths::of(std::move(paths)));
  EXPECT_TRUE(loaded.ok()) << loaded.error().text;
  if (!loaded) return {};
  EXPECT_FALSE(loaded->skipped) << loaded->skipped->text;
  std::vector<Listed> out;
  for (const auto& c : loaded->commits) out.push_back({c.summary, c.row});
  return out;
}

const Row kEnd = Row::make(0, {}, {});
const Row kLine = Row::make(0, {0}, {});

TEST(HistoryLimited, WhatTouchesAPath) {
  const struct {
    const char* name;
    std::function<void(Repo&)> build;  // on a repository whose root commit "base" holds a.txt
    std::vector<std::string> paths;
    std::vector<Listed> want;
  } cases[] = {
      {"a root commit holding the path touches it; one without it doesn't",
       [](Repo& r) {
         r.write("b.txt", "b\n");
         r.commit("adds b");
         r.git({"checkout", "-q", "--orphan", "other"});
         r.git({"rm", "-q", "-f", "a.txt"});
         r.commit("another root, without a");
       },
       {"a.txt"},
       {{"base", kEnd}}},
      {"a commit changing only the mode doesn't touch",
       [](Repo& r) {
         r.git({"update-index", "--chmod=+x", "a.txt"});
         r.git_at_clock({"commit", "-q", "-m", "mode only"});
       },
       {"a.txt"},
       {{"base", kEnd}}},
      {"a move onto the path touches it",
       [](Repo& r) {
         r.write("old.txt", "moved\n");
         r.commit("adds old");
         r.git({"mv", "old.txt", "new.txt"});
         r.commit("moves it");
       },
       {"new.txt"},
       {{"moves it", kEnd}}},
      {"a change anywhere below a directory touches it",
       [](Repo& r) {
         r.write("dir/sub/deep.txt", "1\n");
         r.commit("adds deep");
         r.write("other.txt", "o\n");
         r.commit("elsewhere");
         r.write("dir/sub/deep.txt", "2\n");
         r.commit("changes deep");
       },
       {"dir"},
       {{"changes deep", kLine}, {"adds deep", kEnd}}},
      {"a path that never existed lists nothing",
       [](Repo& r) { r.commit("more"); },
       {"never/was.txt"},
       {}},
      {"a path below a file is nothing", [](Repo& r) { r.commit("more"); }, {"a.txt/x"}, {}},
      {"a straight line skips the commits between",
       [](Repo& r) {
         r.write("b.txt", "b\n");
         r.commit("adds b");
         r.write("a.txt", "a2\n");
         r.commit("changes a");
       },
       {"a.txt"},
       {{"changes a", kLine}, {"base", kEnd}}},
      {"two paths: one commit touching either is listed once",
       [](Repo& r) {
         r.write("a.txt", "a2\n");
         r.write("b.txt", "b\n");
         r.commit("both");
       },
       {"a.txt", "b.txt", "a.txt"},
       {{"both", kLine}, {"base", kEnd}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Repo repo;
    repo.write("a.txt", "a\n");
    repo.commit("base");
    c.build(repo);
    EXPECT_EQ(limited(repo, c.paths), c.want);
  }
}

// A merge that takes a from its first parent and b from its second differs
// from each parent at one path, but touches neither: it is not listed.
TEST(HistoryLimited, MergeTakingEachPathFromAParentTouchesNeither) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.write("b.txt", "b\n");
  repo.commit("base");
  repo.git({"checkout", "-q", "-b", "side"});
  repo.write("b.txt", "b side\n");
  repo.commit("side changes b");
  repo.git({"checkout", "-q", "main"});
  repo.write("a.txt", "a main\n");
  repo.commit("main changes a");
  repo.git_at_clock({"merge", "-q", "--no-ff", "-m", "merge", "side"});
  const auto listed = limited(repo, {"a.txt", "b.txt"});
  std::vector<std::string> summaries;
  for (const auto& l : listed) summaries.push_back(l.summary);
  EXPECT_EQ(summaries, (std::vector<std::string>{"main changes a", "side changes b", "base"}));
  // Each side leads to the base.
  EXPECT_EQ(listed[0].row, Row::make(0, {0}, {}));
  EXPECT_EQ(listed[1].row, Row::make(1, {0}, {0}));
}

// Nothing here fails: a parent that can't be read counts as holding
// nothing, so its child touches every path it holds.
TEST(HistoryLimited, UnreadableParentHoldsNothing) {
  Repo repo;
  repo.write("a.txt", "a\n");
  repo.commit("base");
  repo.write("b.txt", "b\n");
  repo.commit("adds b");
  repo.git({"repack", "-a", "-d", "-q"});
  // The walk reads commits from the packs; Trees reads "base" as a parent
  // of the last listed commit, and with the limit of 1 the walk never does.
  auto opened = Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok());
  auto one = load(*opened, 1, Paths::of({"a.txt"}));
  ASSERT_TRUE(one.ok()) << one.error().text;
  EXPECT_TRUE(one->commits.empty());  // "adds b" keeps base's a.txt

  const std::string tree = repo.git({"rev-parse", "HEAD^{tree}"}).substr(0, 40);
  const auto written = testsupport::run(
      {"git", "-C", repo.dir().string(), "hash-object", "-t", "commit", "-w", "--stdin"}, {},
      "tree " + tree + "\nparent " + std::string(40, 'e') +
          "\nauthor A <a> 1800000000 +0000\ncommitter A <a> 1800000000 +0000\n\nlost parent\n");
  ASSERT_EQ(written.status, 0) << written.err;
  repo.git({"update-ref", "refs/heads/main", written.out.substr(0, 40)});
  auto loaded = load(*opened, 32768, Paths::of({"a.txt"}));
  ASSERT_TRUE(loaded.ok()) << loaded.error().text;
  ASSERT_EQ(loaded->commits.size(), 1u);
  EXPECT_EQ(loaded->commits[0].summary, "lost parent");
  EXPECT_TRUE(loaded->skipped.has_value());  // the walk tells about the parent
}

}  // namespace
}  // namespace seltra::history
