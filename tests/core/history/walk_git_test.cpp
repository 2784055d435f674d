// Differential tests: the probe's History against git on generated
// repositories with branches, merges, octopus merges, lightweight and
// annotated tags, a symbolic reference, a stash, a detached HEAD, equal
// commit times and clock skew; and the History limited to one path against
// git's tree comparisons of the same commits.
//
// SELTRA_HISTORY_SEEDS=N runs N seeds instead of the few the suite runs.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <random>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "fixture.hpp"
#include "git2/handles.hpp"
#include "history/layout.hpp"
#include "history/limit.hpp"
#include "named_graph.hpp"
#include "row_print.hpp"
#include "seltra/history.hpp"
#include "seltra/repo.hpp"

namespace {

using testsupport::lines;
using testsupport::Repo;

std::vector<std::string> split(const std::string& s, char sep) {
  std::vector<std::string> out;
  std::string cur;
  for (char c : s) {
    if (c == sep) {
      out.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  out.push_back(cur);
  return out;
}

std::vector<std::uint32_t> lane_list(const std::string& s) {
  std::vector<std::uint32_t> out;
  if (s == "-") return out;
  for (const auto& n : split(s, ',')) out.push_back(static_cast<std::uint32_t>(std::stoul(n)));
  return out;
}

// A random history written as a git fast-import stream.
class Generator {
 public:
  explicit Generator(unsigned seed) : rng_(seed) {}

  std::string stream(int commits) {
    std::ostringstream out;
    std::vector<std::string> branches = {"main"};
    std::map<std::string, int> tips;  // branch -> mark
    for (int i = 1; i <= commits; ++i) {
      const int roll = pick(0, 99);
      std::string branch =
          branches[static_cast<std::size_t>(pick(0, static_cast<int>(branches.size()) - 1))];
      if (i > 1 && roll < 12) {
        // A new branch from some earlier commit.
        branch = "topic/" + std::to_string(i);
        branches.push_back(branch);
        tips[branch] = pick(1, i - 1);
        out << "reset refs/heads/" << branch << "\nfrom :" << tips[branch] << "\n\n";
      }
      std::vector<int> parents;
      if (auto it = tips.find(branch); it != tips.end()) parents.push_back(it->second);
      if (roll >= 80 && branches.size() > 1) {
        // A merge of one or, rarely, several other branches.
        const int extra = roll >= 96 ? pick(2, 3) : 1;
        for (int k = 0; k < extra; ++k) {
          const auto& other =
              branches[static_cast<std::size_t>(pick(0, static_cast<int>(branches.size()) - 1))];
          const auto it = tips.find(other);
          if (it != tips.end() &&
              std::find(parents.begin(), parents.end(), it->second) == parents.end())
            parents.push_back(it->second);
        }
      }
      time_ = next_time(parents);
      times_[i] = time_;
      out << "commit refs/heads/" << branch << "\nmark :" << i << "\n";
      out << "author " << author() << " " << time_ - pick(0, 90000) << " " << zone() << "\n";
      out << "committer Cy Committer <cy@example.com> " << time_ << " " << zone() << "\n";
      const std::string msg = message(i);
      out << "data " << msg.size() << "\n" << msg << "\n";
      for (std::size_t k = 0; k < parents.size(); ++k)
        out << (k == 0 ? "from :" : "merge :") << parents[k] << "\n";
      const int n = pick(0, 5);
      const std::string file = (n < 3 ? "src/file" : "docs/file") + std::to_string(n) + ".txt";
      const std::string content = "line " + std::to_string(i) + "\n";
      out << "M 100644 inline " << file << "\ndata " << content.size() << "\n" << content << "\n";
      tips[branch] = i;
      if (pick(0, 99) < 8) {
        const std::string tag = "v" + std::to_string(i);
        if (pick(0, 1)) {
          out << "reset refs/tags/" << tag << "\nfrom :" << i << "\n\n";
        } else {
          const std::string note = "release " + tag + "\n";
          out << "tag " << tag << "\nfrom :" << i << "\ntagger T <t@example.com> " << time_
              << " +0000\ndata " << note.size() << "\n"
              << note << "\n";
        }
      }
    }
    return out.str();
  }

 private:
  int pick(int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng_); }

  std::int64_t next_time(const std::vector<int>& parents) {
    const int roll = pick(0, 99);
    std::int64_t newest = time_;
    for (int p : parents) newest = std::max(newest, times_[p]);
    if (roll < 20) return time_;  // equal to the previous commit
    if (roll < 27 && !parents.empty()) return times_[parents[0]] - pick(1, 50000);  // skew
    return newest + pick(1, 5000);
  }

  std::string author() {
    static const char* names[] = {"Ada Author <ada@example.com>",  "Bob. <bob@example.com>",
                                  "Zoë Ünïcode <zoe@example.com>", "李雷 <li@example.com>",
                                  "O'Neil, Pat <pat@example.com>", "dr. who <who@example.com>"};
    return names[pick(0, 5)];
  }

  std::string zone() {
    static const char* zones[] = {"+0000", "+0530", "-0700", "+1400", "-1200", "+0100"};
    return zones[pick(0, 5)];
  }

  std::string message(int i) {
    switch (pick(0, 2)) {
      case 0:
        return "Change " + std::to_string(i) + "\n";
      case 1:
        return "Fix: thing " + std::to_string(i) + "\n\nA body line.\nAnother.\n";
      default:
        return "Two line\nsubject " + std::to_string(i) + "\n\nbody\n";
    }
  }

  std::mt19937 rng_;
  std::int64_t time_ = 1600000000;
  std::map<int, std::int64_t> times_;
};

struct ProbeLine {
  std::string id;
  seltra::history::Row row;
  std::string date, labels, author, summary;
};

std::vector<ProbeLine> probe(const Repo& repo) {
  const auto out = testsupport::run({SELTRA_PROBE, "history", repo.dir().string()});
  EXPECT_EQ(out.status, 0) << out.err;
  std::vector<ProbeLine> result;
  for (const auto& line : lines(out.out)) {
    const auto fields = split(line, '\t');
    EXPECT_EQ(fields.size(), 5u) << line;
    if (fields.size() != 5) continue;
    const auto lanes = split(fields[0], ' ');
    EXPECT_EQ(lanes.size(), 5u) << line;
    if (lanes.size() != 5) continue;
    auto row = seltra::history::Row::make(static_cast<std::uint32_t>(std::stoul(lanes[1])),
                                          lane_list(lanes[2]), lane_list(lanes[3]));
    EXPECT_EQ(row.width, std::stoul(lanes[4])) << line;
    result.push_back({lanes[0], row, fields[1], fields[2], fields[3], fields[4]});
  }
  return result;
}

std::string label_of(const std::string& name) {
  for (const char* prefix : {"refs/heads/", "refs/tags/", "refs/remotes/", "refs/notes/"}) {
    const std::string p = prefix;
    if (name.compare(0, p.size(), p) == 0) return name.substr(p.size());
  }
  return name;
}

// How a generated repository stores its objects. The walk reads whole
// objects from packs itself and leaves the rest to libgit2: every kind of
// storage must give the same History.
void store(Repo& repo, unsigned seed) {
  const auto pack_dir = repo.dir() / ".git/objects/pack";
  switch (seed % 4) {
    case 1:  // as imported: one pack, the stash and the detached commit loose
      break;
    case 2:  // commits stored as deltas of others
      repo.git({"repack", "-a", "-d", "-f", "-q", "--window=250", "--depth=50"});
      break;
    case 3:  // loose objects only
      for (const auto& e : std::filesystem::directory_iterator(pack_dir)) {
        if (e.path().extension() != ".pack") continue;
        const auto moved = repo.dir() / e.path().filename();
        std::filesystem::rename(e.path(), moved);
        std::ifstream in(moved, std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(in)),
                                std::istreambuf_iterator<char>());
        const auto out =
            testsupport::run({"git", "-C", repo.dir().string(), "unpack-objects", "-q"}, {}, bytes);
        ASSERT_EQ(out.status, 0) << out.err;
        std::filesystem::remove(moved);
      }
      for (const auto& e : std::filesystem::directory_iterator(pack_dir))
        std::filesystem::remove(e.path());
      break;
    default:  // a second pack of the loose objects
      repo.git({"repack", "-d", "-q"});
      break;
  }
}

void build(Repo& repo, unsigned seed) {
  Generator gen(seed);
  const auto imported = testsupport::run(
      {"git", "-C", repo.dir().string(), "fast-import", "--quiet"}, {}, gen.stream(220));
  ASSERT_EQ(imported.status, 0) << imported.err;
  repo.git({"symbolic-ref", "refs/remotes/origin/HEAD", "refs/heads/main"});
  repo.git({"checkout", "-q", "-f", "main"});
  repo.set_clock(1600000000 + 400000);
  repo.write("stash-me.txt", "staged\n");
  repo.git({"add", "stash-me.txt"});
  repo.git_at_clock({"stash", "push", "-q", "-m", "wip"});
  repo.write("untracked.txt", "new\n");
  repo.git_at_clock({"stash", "push", "-q", "--include-untracked", "-m", "wip 2"});
  repo.git({"checkout", "-q", "--detach", "HEAD~3"});
  repo.commit("Detached work");
  if (seed % 4 == 0) {
    // Many references, as a clone of a forge's repository has for its
    // pull requests: 5000 more, loose.
    const auto ids = lines(repo.git({"rev-list", "--branches", "--tags"}));
    std::string updates;
    for (std::size_t i = 0; i < 5000; ++i)
      updates +=
          "create refs/pull/" + std::to_string(i) + "/head " + ids[i * 7919 % ids.size()] + "\n";
    const auto made =
        testsupport::run({"git", "-C", repo.dir().string(), "update-ref", "--stdin"}, {}, updates);
    ASSERT_EQ(made.status, 0) << made.err;
  }
  if (seed % 2) repo.git({"pack-refs", "--all"});
  store(repo, seed);
}

// The stash entries' commits, stash@{0} first.
std::vector<std::string> stash_entries(Repo& repo) {
  return lines(repo.git({"log", "-g", "--format=%H", "refs/stash", "--"}));
}

// The commits git walks from every reference, HEAD and each stash entry,
// with their parents, in git's order, and each stash entry as the History
// draws it: from its first parent alone, its index and untracked commits
// no rows. Leaving those out moves nothing else: the index commit's one
// parent is the stash's first, and the untracked commit has none.
testsupport::Pairs walked_by_git(Repo& repo) {
  std::vector<std::string> args = {"rev-list", "--parents", "--all", "HEAD"};
  const auto stashes = stash_entries(repo);
  args.insert(args.end(), stashes.begin(), stashes.end());
  std::set<std::string> inner;
  for (const auto& stash : stashes) {
    const auto parents = split(lines(repo.git({"log", "-1", "--format=%P", stash})).at(0), ' ');
    inner.insert(parents.begin() + 1, parents.end());
  }
  testsupport::Pairs pairs;
  for (const auto& r : lines(repo.git(args))) {
    auto ids = split(r, ' ');
    if (inner.contains(ids[0])) continue;
    std::vector<std::string> parents(ids.begin() + 1, ids.end());
    if (std::find(stashes.begin(), stashes.end(), ids[0]) != stashes.end()) parents.resize(1);
    pairs.push_back({ids[0], parents});
  }
  return pairs;
}

// "date, author, summary" of every commit, as git log shows them.
std::map<std::string, std::string> texts_by_git(Repo& repo) {
  std::map<std::string, std::string> texts;
  std::vector<std::string> args = {"log", "--all", "HEAD", "--date=short",
                                   "--format=%H%x09%ad%x09%an%x09%s"};
  const auto stashes = stash_entries(repo);
  args.insert(args.end(), stashes.begin(), stashes.end());
  for (const auto& line : lines(repo.git(args))) texts[line.substr(0, 40)] = line.substr(41);
  return texts;
}

void compare(Repo& repo) {
  const auto got = probe(repo);

  // Walk order, and the lanes of git's own parents.
  const auto pairs = walked_by_git(repo);
  ASSERT_EQ(got.size(), pairs.size());
  const auto rows = seltra::history::layout(pairs);
  for (std::size_t i = 0; i < got.size(); ++i) {
    ASSERT_EQ(got[i].id, pairs[i].first) << "position " << i;
    ASSERT_EQ(got[i].row, rows[i]) << "position " << i;
  }

  // Labels: every reference but refs/stash, in full-name order, on its
  // peeled commit; then the stash entries' names.
  std::map<std::string, std::string> labels;
  const auto label = [&](const std::string& target, const std::string& name) {
    std::string& list = labels[target];
    list += (list.empty() ? "" : " ") + name;
  };
  for (const auto& line :
       lines(repo.git({"for-each-ref", "--format=%(refname)%09%(objectname)%09%(*objectname)"}))) {
    const auto f = split(line, '\t');
    if (f[0] != "refs/stash") label(f[2].empty() ? f[1] : f[2], label_of(f[0]));
  }
  const auto stashes = stash_entries(repo);
  EXPECT_EQ(stashes.size(), 2u);
  for (std::size_t n = 0; n < stashes.size(); ++n)
    label(stashes[n], "stash@{" + std::to_string(n) + "}");

  // Texts as git log shows them.
  const auto texts = texts_by_git(repo);
  for (std::size_t i = 0; i < got.size(); ++i) {
    SCOPED_TRACE(got[i].id);
    EXPECT_EQ(texts.at(got[i].id), got[i].date + "\t" + got[i].author + "\t" + got[i].summary);
    const auto it = labels.find(got[i].id);
    EXPECT_EQ(got[i].labels, it == labels.end() ? "-" : it->second);
  }
}

// Runs `check` on the generated repository of each seed, `seeds` of them
// unless SELTRA_HISTORY_SEEDS says how many; stops at the first fatal
// failure.
template <class Check>
void each_seed(unsigned seeds, Check check) {
  if (const char* env = std::getenv("SELTRA_HISTORY_SEEDS"))
    seeds = static_cast<unsigned>(std::atoi(env));
  for (unsigned seed = 1; seed <= seeds; ++seed) {
    SCOPED_TRACE("seed " + std::to_string(seed) + " (SELTRA_HISTORY_SEEDS reruns it)");
    Repo repo;
    build(repo, seed);
    if (::testing::Test::HasFatalFailure()) return;
    check(repo);
    if (::testing::Test::HasFatalFailure()) return;
  }
}

// Without a commit-graph, with one, with one that misses the newest commits
// (the walk reads those from their objects), and with a chain of them.
void with_graphs(Repo& repo, const std::function<void(Repo&)>& check) {
  {
    SCOPED_TRACE("no commit-graph");
    check(repo);
  }
  repo.git({"commit-graph", "write", "--reachable"});
  {
    SCOPED_TRACE("a commit-graph of every commit");
    check(repo);
  }
  // The path-limited walks read its changed-path filters from here on.
  repo.git({"commit-graph", "write", "--reachable", "--changed-paths"});
  {
    SCOPED_TRACE("a commit-graph of every commit, with changed-path filters");
    check(repo);
  }
  repo.write("src/file1.txt", "after the graph\n");
  repo.commit("after the graph");
  repo.git({"branch", "-f", "after-graph"});
  {
    SCOPED_TRACE("a commit-graph without the newest commits");
    check(repo);
  }
  repo.git({"commit-graph", "write", "--reachable", "--split=no-merge", "--changed-paths"});
  repo.write("src/file1.txt", "after the chain\n");
  repo.commit("after the chain");
  SCOPED_TRACE("a chain of commit-graphs without the newest commit");
  check(repo);
}

TEST(HistoryAgainstGit, GeneratedRepositories) {
  each_seed(4, [](Repo& repo) { with_graphs(repo, compare); });
}

// Without a commit-graph a thread reads the walk's commits ahead of it:
// each one once, by the thread or (a start point it had not come to yet)
// by the walk, never both, and every object the thread reads is taken, the
// commits stored as deltas too (seed 2).
TEST(HistoryAgainstGit, TheReadingThreadReadsEachCommitOnce) {
  each_seed(4, [](Repo& repo) {
    auto opened = seltra::Repository::discover(repo.dir());
    ASSERT_TRUE(opened.ok()) << opened.error().text;
    auto loader = seltra::history::Loader::start(*opened, 32768, seltra::Paths{});
    ASSERT_TRUE(loader.ok()) << loader.error().text;
    seltra::history::Rows rows;
    while (!loader->done()) loader->step(rows, 64);
    const auto reads = loader->reads();
    EXPECT_EQ(reads.wasted, 0u);
    EXPECT_EQ(reads.misses, 0u);
    EXPECT_GE(reads.hits + reads.starts_here, rows.size());
  });
}

// A walk that goes on where it stopped, a limit at a time, lists what one
// walk with the limits together lists: ids, lanes, texts and labels.
void compare_extended(Repo& repo) {
  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const auto whole = seltra::history::load(*opened, 100000, seltra::Paths{});
  ASSERT_TRUE(whole.ok()) << whole.error().text;
  for (const std::size_t limit : {std::size_t{1}, std::size_t{37}, std::size_t{100}}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    auto loader = seltra::history::Loader::start(*opened, limit, seltra::Paths{});
    ASSERT_TRUE(loader.ok()) << loader.error().text;
    seltra::history::Rows rows;
    for (std::size_t rounds = 1;; ++rounds) {
      while (!loader->done()) loader->step(rows, 7);
      if (!loader->more()) break;
      ASSERT_EQ(rows.size(), limit * rounds);
      loader->extend(limit);
    }
    ASSERT_EQ(rows.size(), whole->commits.size());
    for (std::size_t i = 0; i < rows.size(); ++i) {
      const auto& a = rows[i];
      const auto& b = whole->commits[i];
      ASSERT_EQ(a.id, b.id) << "position " << i;
      ASSERT_EQ(a.row, b.row) << "position " << i;
      EXPECT_EQ(a.summary + a.author + a.date, b.summary + b.author + b.date) << "position " << i;
      EXPECT_EQ(a.labels, b.labels) << "position " << i;
    }
  }
}

TEST(HistoryAgainstGit, AWalkGoesOnWhereItStopped) {
  each_seed(2, [](Repo& repo) { with_graphs(repo, compare_extended); });
}

// The start points git's rev-parse makes of `revs`: "^" marks a hidden one.
seltra::history::Starts starts_by_git(Repo& repo, const std::vector<std::string>& revs) {
  std::vector<std::string> args = {"rev-parse"};
  args.insert(args.end(), revs.begin(), revs.end());
  std::vector<seltra::history::StartPoint> out;
  for (const auto& line : lines(repo.git(args))) {
    const bool hidden = line[0] == '^';
    out.push_back({*seltra::Oid::parse(line.substr(hidden ? 1 : 0)), hidden});
  }
  return out;
}

// The History of revisions named on the command line against git log of
// the same revisions: ids, lanes (a parent git does not list is hidden, and
// no line), texts and labels; and, cut at small limits, the same rows a
// limit at a time.
void compare_revisions(Repo& repo) {
  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const auto branches =
      lines(repo.git({"for-each-ref", "--format=%(refname:short)", "refs/heads/topic"}));
  ASSERT_GE(branches.size(), 2u);
  const auto tags = lines(repo.git({"tag", "--list", "v*"}));
  ASSERT_FALSE(tags.empty());
  const std::vector<std::vector<std::string>> cases = {
      {"main"},
      {"main", tags.front()},
      {branches[0] + "..main"},
      {"main.." + branches[1]},
      {"^main~7", "HEAD"},
      {"HEAD~3..main", branches[1]},
      {"^main", "main"},
      {"^HEAD"},
  };
  for (const auto& revs : cases) {
    std::string shown;
    for (const auto& r : revs) shown += r + " ";
    SCOPED_TRACE(shown);
    const auto starts = starts_by_git(repo, revs);
    std::vector<std::string> args = {"log", "--date=short",
                                     "--format=%H%x09%P%x09%ad%x09%an%x09%s"};
    args.insert(args.end(), revs.begin(), revs.end());
    const auto logged = lines(repo.git(args));
    std::set<std::string> listed;
    for (const auto& line : logged) listed.insert(line.substr(0, 40));
    testsupport::Pairs pairs;
    std::vector<std::string> texts;
    for (const auto& line : logged) {
      const auto f = split(line, '\t');
      std::vector<std::string> parents;
      for (const auto& p : f[1].empty() ? std::vector<std::string>{} : split(f[1], ' '))
        if (listed.contains(p)) parents.push_back(p);
      pairs.push_back({f[0], parents});
      texts.push_back(f[2] + "\t" + f[3] + "\t" + f[4]);
    }
    const auto rows = seltra::history::layout(pairs);
    const auto loaded = seltra::history::load(*opened, 100000, seltra::Paths{}, starts);
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    const auto& got = loaded->commits;
    ASSERT_EQ(got.size(), pairs.size());
    for (std::size_t i = 0; i < got.size(); ++i) {
      ASSERT_EQ(got[i].id.hex(), pairs[i].first) << "position " << i;
      ASSERT_EQ(got[i].row, rows[i]) << "position " << i;
      EXPECT_EQ(got[i].date + "\t" + got[i].author + "\t" + got[i].summary, texts[i]);
    }
    for (const std::size_t limit : {std::size_t{1}, std::size_t{9}}) {
      auto loader = seltra::history::Loader::start(*opened, limit, seltra::Paths{}, starts);
      ASSERT_TRUE(loader.ok()) << loader.error().text;
      seltra::history::Rows cut;
      for (;;) {
        while (!loader->done()) loader->step(cut, 3);
        if (!loader->more()) break;
        ASSERT_EQ(cut.size() % limit, 0u);
        loader->extend(limit);
      }
      ASSERT_EQ(cut.size(), got.size()) << "limit " << limit;
      for (std::size_t i = 0; i < cut.size(); ++i) {
        ASSERT_EQ(cut[i].id, got[i].id) << "limit " << limit << ", position " << i;
        ASSERT_EQ(cut[i].row, got[i].row) << "limit " << limit << ", position " << i;
        EXPECT_EQ(cut[i].labels, got[i].labels) << "limit " << limit << ", position " << i;
      }
    }
  }
}

TEST(HistoryAgainstGit, NamedRevisions) {
  each_seed(3, [](Repo& repo) { with_graphs(repo, compare_revisions); });
}

// The walked commits git says differ at `path` from each of their parents
// (root commits: that hold something there), by tree comparisons alone.
std::set<std::string> touching_by_git(
    Repo& repo, const std::vector<std::pair<std::string, std::vector<std::string>>>& walked,
    const std::string& path) {
  std::set<std::string> out;
  std::size_t most = 0;
  for (const auto& [id, parents] : walked) most = std::max(most, parents.size());
  // Run k compares every commit with its parent k; a commit touches when
  // every run it is in lists it.
  std::map<std::string, std::size_t> differing;
  for (std::size_t k = 0; k < most; ++k) {
    std::string input;
    for (const auto& [id, parents] : walked)
      if (parents.size() > k) input += id + " " + parents[k] + "\n";
    const auto run = testsupport::run(
        {"git", "-C", repo.dir().string(), "diff-tree", "--stdin", "-r", "--name-only", "--", path},
        {}, input);
    EXPECT_EQ(run.status, 0) << run.err;
    for (const auto& line : lines(run.out))
      if (line.size() == 40 && line.find('/') == std::string::npos) ++differing[line];
  }
  std::string roots;
  for (const auto& [id, parents] : walked) {
    if (parents.empty()) {
      roots += id + "\n";
    } else if (differing[id] == parents.size()) {
      out.insert(id);
    }
  }
  const auto run = testsupport::run({"git", "-C", repo.dir().string(), "diff-tree", "--stdin",
                                     "--root", "-r", "--name-only", "--", path},
                                    {}, roots);
  EXPECT_EQ(run.status, 0) << run.err;
  for (const auto& line : lines(run.out))
    if (line.size() == 40 && line.find('/') == std::string::npos) out.insert(line);
  return out;
}

// The limited load of each path against git's verdicts: the commits listed,
// their rows, and their texts as git log shows them.
void compare_limited(Repo& repo) {
  // The commits the walk visits, with their recorded parents.
  const testsupport::Pairs walked = walked_by_git(repo);
  const auto texts = texts_by_git(repo);
  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  for (const std::string path : {"src", "src/file1.txt", "docs/file4.txt", "never.txt"}) {
    SCOPED_TRACE(path);
    const auto touching = touching_by_git(repo, walked, path);
    // What simplify makes of git's verdicts, laid out.
    const auto named = testsupport::named_graph(walked);
    std::vector<bool> set(named.graph.id_count);
    for (const auto& t : touching) set[named.ids.at(t)] = true;
    const auto limited = seltra::history::simplify(named.graph, set);
    const auto rows = seltra::history::layout(limited);

    auto loaded = seltra::history::load(*opened, 32768, seltra::Paths::of({path}));
    ASSERT_TRUE(loaded.ok()) << loaded.error().text;
    EXPECT_FALSE(loaded->skipped.has_value());
    ASSERT_EQ(loaded->commits.size(), limited.size());
    for (std::size_t i = 0; i < limited.size(); ++i) {
      const auto& c = loaded->commits[i];
      ASSERT_EQ(c.id.hex(), named.names[limited.ids[i]]) << "position " << i;
      ASSERT_EQ(c.row, rows[i]) << "position " << i;
      EXPECT_EQ(c.date + "\t" + c.author + "\t" + c.summary, texts.at(c.id.hex()));
    }
    if (std::string(path) == "never.txt") {
      EXPECT_TRUE(limited.size() == 0);
    } else {
      EXPECT_GT(limited.size(), 0u);
    }
  }
}

// Named revisions limited to a path: the commits git walks from them (a
// hidden parent is a parent not listed, which draws no line), kept by git's
// tree verdicts.
void compare_limited_revisions(Repo& repo) {
  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  const auto branches =
      lines(repo.git({"for-each-ref", "--format=%(refname:short)", "refs/heads/topic"}));
  ASSERT_FALSE(branches.empty());
  for (const std::vector<std::string>& revs :
       {std::vector<std::string>{"main"},
        std::vector<std::string>{"^main~9", "main", branches[0]}}) {
    std::vector<std::string> args = {"rev-list", "--parents"};
    args.insert(args.end(), revs.begin(), revs.end());
    testsupport::Pairs walked;
    for (const auto& r : lines(repo.git(args))) {
      auto ids = split(r, ' ');
      walked.push_back({ids[0], std::vector<std::string>(ids.begin() + 1, ids.end())});
    }
    const auto starts = starts_by_git(repo, revs);
    for (const std::string path : {"src", "docs/file4.txt"}) {
      SCOPED_TRACE(revs.back() + " -- " + path);
      const auto touching = touching_by_git(repo, walked, path);
      const auto named = testsupport::named_graph(walked);
      std::vector<bool> set(named.graph.id_count);
      for (const auto& t : touching) set[named.ids.at(t)] = true;
      const auto limited = seltra::history::simplify(named.graph, set);
      const auto rows = seltra::history::layout(limited);
      auto loaded = seltra::history::load(*opened, 32768, seltra::Paths::of({path}), starts);
      ASSERT_TRUE(loaded.ok()) << loaded.error().text;
      ASSERT_EQ(loaded->commits.size(), limited.size());
      for (std::size_t i = 0; i < limited.size(); ++i) {
        ASSERT_EQ(loaded->commits[i].id.hex(), named.names[limited.ids[i]]) << "position " << i;
        ASSERT_EQ(loaded->commits[i].row, rows[i]) << "position " << i;
      }
    }
  }
}

TEST(LimitedHistoryAgainstGit, NamedRevisions) {
  each_seed(2, [](Repo& repo) { with_graphs(repo, compare_limited_revisions); });
}

TEST(LimitedHistoryAgainstGit, GeneratedRepositories) {
  each_seed(2, [](Repo& repo) { with_graphs(repo, compare_limited); });
}

// A limited walk that goes on where it stopped lists, after each round, what
// one limited walk with the limits together lists: the same commits, and for
// the rows handed out in earlier rounds the same rewritten parents and lanes,
// as a commit walked later can be the nearest touching ancestor of one listed
// earlier.
void compare_limited_extended(Repo& repo) {
  auto opened = seltra::Repository::discover(repo.dir());
  ASSERT_TRUE(opened.ok()) << opened.error().text;
  for (const std::string path : {"src/file1.txt", "docs"}) {
    const auto paths = seltra::Paths::of({path});
    for (const std::size_t limit : {std::size_t{7}, std::size_t{50}}) {
      SCOPED_TRACE(path + ", limit " + std::to_string(limit));
      auto loader = seltra::history::Loader::start(*opened, limit, paths);
      ASSERT_TRUE(loader.ok()) << loader.error().text;
      seltra::history::Rows rows;
      bool grown = false;  // a row handed out took new lanes
      for (std::size_t rounds = 1;; ++rounds) {
        const seltra::history::Rows before = rows;
        while (!loader->done()) loader->step(rows, 5);
        const auto whole = seltra::history::load(*opened, limit * rounds, paths);
        ASSERT_TRUE(whole.ok()) << whole.error().text;
        ASSERT_EQ(rows.size(), whole->commits.size()) << "round " << rounds;
        for (std::size_t i = 0; i < rows.size(); ++i) {
          const auto& a = rows[i];
          const auto& b = whole->commits[i];
          ASSERT_EQ(a.id, b.id) << "round " << rounds << ", position " << i;
          ASSERT_EQ(a.row, b.row) << "round " << rounds << ", position " << i;
          EXPECT_EQ(a.summary + a.author + a.date, b.summary + b.author + b.date);
          EXPECT_EQ(a.labels, b.labels) << "position " << i;
          if (i < before.size()) grown = grown || a.row != before[i].row;
        }
        if (!loader->more()) {
          // The walk is over: nothing beyond what one unbounded walk lists.
          const auto all = seltra::history::load(*opened, 100000, paths);
          ASSERT_TRUE(all.ok()) << all.error().text;
          EXPECT_EQ(rows.size(), all->commits.size());
          break;
        }
        loader->extend(limit);
      }
      // The small limit cuts the history between touching commits and their
      // nearest touching ancestors, which the rows handed out must pick up.
      if (limit == 7) {
        EXPECT_TRUE(grown);
      }
    }
  }
}

TEST(LimitedHistoryAgainstGit, AWalkGoesOnWhereItStopped) {
  each_seed(2, [](Repo& repo) { with_graphs(repo, compare_limited_extended); });
}

}  // namespace

namespace {

TEST(ProbeHistory, FailuresGoToStandardErrorWithStatusOne) {
  testsupport::TempDir empty;
  const struct {
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {{"history", empty.path().string()}, "seltra-probe: Could not find a git repository in '"},
      {{"history", "--limit", "many", empty.path().string()}, "seltra-probe: bad limit: many"},
      {{"history"}, "seltra-probe: usage: seltra-probe history"},
  };
  for (const auto& c : cases) {
    std::vector<std::string> argv = {SELTRA_PROBE};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    const auto out = testsupport::run(argv);
    EXPECT_EQ(out.status, 1) << c.error;
    EXPECT_EQ(out.out, "");
    EXPECT_EQ(out.err.rfind(c.error, 0), 0u) << out.err;
  }
}

TEST(ProbeHistory, LimitAndFieldsOfOneLine) {
  Repo repo;
  repo.set_clock(1700000000);
  repo.commit("first");
  repo.commit("second");
  repo.git({"tag", "v1"});
  const auto out = testsupport::run({SELTRA_PROBE, "history", "--limit", "1", repo.dir().string()});
  ASSERT_EQ(out.status, 0) << out.err;
  EXPECT_EQ(out.out, repo.rev("HEAD") + " 0 0 - 1\t2023-11-14\tmain v1\tAda Author\tsecond\n");
}

}  // namespace
