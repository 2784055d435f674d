// In-process cost of loading the History: the whole history::load of as many
// commits as the Session loads, and the lane layout alone on the same
// commits' graph, so that the layout's share of a load can be read off.
//
// The repository comes from SELTRA_BENCH_REPO (default /work/data/big), made
// by bench/gen_repo.py; the benchmarks are skipped when it is missing.

#include <benchmark/benchmark.h>
#include <stdio.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "history/layout.hpp"
#include "seltra/history.hpp"
#include "seltra/repo.hpp"
#include "seltra/session.hpp"

namespace {

constexpr std::size_t kLimit = seltra::Session::kCommitLimit;

std::string bench_repo() {
  const char* env = std::getenv("SELTRA_BENCH_REPO");
  return env ? env : "/work/data/big";
}

void BM_Load(benchmark::State& state) {
  auto repo = seltra::Repository::discover(bench_repo());
  if (!repo) return state.SkipWithError(repo.error().text.c_str());
  std::size_t rows = 0, lanes = 0;
  for (auto _ : state) {
    auto loaded = seltra::history::load(*repo, kLimit, seltra::Paths{});
    if (!loaded) return state.SkipWithError(loaded.error().text.c_str());
    const auto& commits = loaded->commits;
    rows = commits.size();
    lanes = 0;
    for (const auto& c : commits) lanes += c.row.width;
    benchmark::DoNotOptimize(&commits);
  }
  state.counters["rows"] = static_cast<double>(rows);
  state.counters["mean_width"] = rows ? static_cast<double>(lanes) / static_cast<double>(rows) : 0;
}
BENCHMARK(BM_Load)->Unit(benchmark::kMillisecond)->UseRealTime();

// The walk order and parents as git lists them, as dense ids.
seltra::history::Graph graph_of(const std::string& dir) {
  seltra::history::Graph graph;
  const std::string cmd =
      "git -C '" + dir + "' rev-list --parents -n " + std::to_string(kLimit) + " --all HEAD";
  FILE* pipe = ::popen(cmd.c_str(), "r");
  if (!pipe) return graph;
  std::unordered_map<std::string, std::uint32_t> dense;
  auto id = [&](const std::string& hex) {
    return dense.try_emplace(hex, static_cast<std::uint32_t>(dense.size())).first->second;
  };
  char line[8192];
  std::vector<std::uint32_t> parents;
  while (std::fgets(line, sizeof line, pipe)) {
    std::string s(line);
    if (!s.empty() && s.back() == '\n') s.pop_back();
    parents.clear();
    const std::uint32_t self = id(s.substr(0, 40));
    for (std::size_t at = 41; at + 40 <= s.size(); at += 41)
      parents.push_back(id(s.substr(at, 40)));
    graph.add(self, parents);
  }
  ::pclose(pipe);
  return graph;
}

void BM_Layout(benchmark::State& state) {
  if (!std::filesystem::exists(bench_repo())) return state.SkipWithError("no benchmark repository");
  const auto graph = graph_of(bench_repo());
  if (graph.size() == 0) return state.SkipWithError("git rev-list gave no commits");
  std::size_t bits = 0;
  for (auto _ : state) {
    auto rows = seltra::history::layout(graph);
    bits = 0;
    for (const auto& r : rows) bits += r.width;
    benchmark::DoNotOptimize(rows.data());
  }
  state.counters["rows"] = static_cast<double>(graph.size());
  state.counters["mean_width"] = static_cast<double>(bits) / static_cast<double>(graph.size());
}
BENCHMARK(BM_Layout)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
