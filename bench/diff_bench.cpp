// What selecting a commit costs the core library: Session::select, which
// reads its details and its changed files and loads the patches of those
// files in order until more than Session::kLineBudget hunk lines are in
// (the first file always).
//
// SelectCommit: each of the first 2000 History rows of $SELTRA_BENCH_REPO
// (newest committer time first, all references), timed one by one; reports the median, the 95th
// percentile and the maximum in milliseconds of wall time, and the median and
// 95th percentile of the thread's CPU time (steadier on a shared machine).
// Bars: median < 5 ms, p95 < 20 ms.
//
// ChangesOfHugeCommit: a generated commit that modifies, or adds, 20 000
// files in 200 directories; times `changes` alone and a whole selection.
// HugeCommitFirstFrame: seltra's start on that repository up to its first
// frame: the Session opened (history loaded, the commit selected, its files
// and diffs loaded), the Tui synced, drawn and rendered at 200x60. The bar
// for the first frame is 300 ms.

#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "seltra/diff.hpp"
#include "seltra/history.hpp"
#include "seltra/session.hpp"
#include "term/buffer.hpp"
#include "tui.hpp"

extern char** environ;

namespace {

namespace fs = std::filesystem;
using seltra::Oid;
using seltra::Paths;
using seltra::Session;

// One selection as the front end makes it: the details, the changed files
// and the diffs up to the line budget, all that Session::select starts,
// taken in to the end. Returns the number of files diffed so the work can't
// be optimised away.
std::size_t select(Session& session, std::size_t index) {
  session.select(seltra::Selection::commit(index));
  session.settle();
  return session.diffs.size();
}

double thread_cpu_ms() {
  timespec t{};
  ::clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

double percentile(std::vector<double> v, double p) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  const auto at = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(at, v.size() - 1)];
}

void SelectCommit(benchmark::State& state) {
  const char* path = std::getenv("SELTRA_BENCH_REPO");
  if (!path || !*path) {
    state.SkipWithError("set SELTRA_BENCH_REPO to the generated large repository");
    return;
  }
  auto session = Session::new_(path);
  if (!session.ok()) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  // The History is in walk order: newest committer time first.
  const std::size_t count = std::min<std::size_t>(2000, session->commits.size());
  std::vector<double> ms, cpu;
  for (auto _ : state) {
    for (std::size_t i = 0; i < count; ++i) {
      const double c0 = thread_cpu_ms();
      const auto t0 = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(select(*session, i));
      const auto t1 = std::chrono::steady_clock::now();
      cpu.push_back(thread_cpu_ms() - c0);
      ms.push_back(std::chrono::duration<double, std::milli>(t1 - t0).count());
    }
  }
  state.counters["commits"] = static_cast<double>(count);
  state.counters["median_ms"] = percentile(ms, 0.5);
  state.counters["p95_ms"] = percentile(ms, 0.95);
  state.counters["max_ms"] = percentile(ms, 1.0);
  state.counters["median_cpu_ms"] = percentile(cpu, 0.5);
  state.counters["p95_cpu_ms"] = percentile(cpu, 0.95);
}
BENCHMARK(SelectCommit)->Iterations(2)->Unit(benchmark::kMillisecond);

// A repository whose second commit modifies all 20 000 files of the first
// and whose third adds 20 000 more, written with `git fast-import`.
class HugeRepo {
 public:
  HugeRepo() {
    char pattern[] = "/tmp/seltra-bench-XXXXXX";
    if (!::mkdtemp(pattern)) return;
    dir_ = pattern;
    const fs::path stream = dir_ / "stream";
    {
      std::ofstream out(stream, std::ios::binary);
      write_commit(out, "base", 0, false);
      write_commit(out, "modify", 1, false);
      write_commit(out, "add", 0, true);
    }
    ok_ = run({"git", "init", "-q", "-b", "main", (dir_ / "r").string()}, "") &&
          run({"git", "-C", (dir_ / "r").string(), "fast-import", "--quiet"}, stream);
  }
  ~HugeRepo() {
    std::error_code ec;
    if (!dir_.empty()) fs::remove_all(dir_, ec);
  }
  bool ok() const { return ok_; }
  fs::path repo() const { return dir_ / "r"; }

 private:
  static void write_commit(std::ofstream& out, const std::string& message, int version,
                           bool fresh) {
    static long when = 1700000000;
    out << "commit refs/heads/main\ncommitter B <b@x> " << when++ << " +0000\n";
    out << "data " << message.size() << "\n" << message << "\n";
    for (int i = 0; i < 20000; ++i) {
      std::string text;
      for (int line = 0; line < 30; ++line)
        text += "file " + std::to_string(i) + " line " + std::to_string(line) +
                (line == 15 ? " v" + std::to_string(version) : "") + "\n";
      out << "M 100644 inline " << (fresh ? "new" : "dir") << i % 200 << "/f" << i << ".txt\n";
      out << "data " << text.size() << "\n" << text << "\n";
    }
    out << "\n";
  }

  // Runs argv without a shell, standard input from `input` (or /dev/null).
  static bool run(const std::vector<std::string>& argv, const fs::path& input) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, input.empty() ? "/dev/null" : input.c_str(),
                                     O_RDONLY, 0);
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    pid_t pid = 0;
    const int rc = posix_spawnp(&pid, args[0], &actions, nullptr, args.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) return false;
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0) {
    }
    return WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

  fs::path dir_;
  bool ok_ = false;
};

void ChangesOfHugeCommit(benchmark::State& state) {
  static HugeRepo huge;
  if (!huge.ok()) {
    state.SkipWithError("could not build the repository with git fast-import");
    return;
  }
  auto session = Session::new_(huge.repo());
  if (!session.ok()) {
    state.SkipWithError(session.error().text.c_str());
    return;
  }
  // Row 0 (HEAD) adds 20 000 files; row 1 modifies 20 000.
  const std::size_t index = state.range(0) == 0 ? 1 : 0;
  if (index >= session->commits.size()) return state.SkipWithError("too few commits");
  const Oid id = session->commits[index].id;
  const bool whole = state.range(1) != 0;
  std::size_t files = 0;
  for (auto _ : state) {
    if (whole) {
      benchmark::DoNotOptimize(select(*session, index));
    } else {
      auto list = seltra::diff::changes(session->repo, id, Paths{});
      files = list.ok() ? list->size() : 0;
      benchmark::DoNotOptimize(list);
    }
  }
  if (!whole) state.counters["files"] = static_cast<double>(files);
}
BENCHMARK(ChangesOfHugeCommit)
    ->ArgNames({"added", "whole_selection"})
    ->Args({0, 0})
    ->Args({1, 0})
    ->Args({0, 1})
    ->Args({1, 1})
    ->Unit(benchmark::kMillisecond);

void HugeCommitFirstFrame(benchmark::State& state) {
  static HugeRepo huge;
  if (!huge.ok()) {
    state.SkipWithError("could not build the repository with git fast-import");
    return;
  }
  const bool modified = state.range(0) == 0;
  std::size_t files = 0, bytes = 0;
  for (auto _ : state) {
    auto session = seltra::Session::new_(huge.repo());
    if (!session) {
      state.SkipWithError(session.error().text.c_str());
      return;
    }
    tui::Tui t(std::move(session).value());
    // As seltra starts: a step down selects the first row, HEAD, which adds
    // 20 000 files; the row below modifies 20 000.
    t.session.step(seltra::Direction::Down);
    if (modified) t.session.step(seltra::Direction::Down);
    t.session.settle();
    t.sync();
    term::Buffer frame(term::Rect{0, 0, 200, 60});
    t.draw(frame);
    const std::string out = term::render(nullptr, frame);
    files = t.session.files.size();
    bytes = out.size();
    benchmark::DoNotOptimize(out.data());
  }
  state.counters["files"] = static_cast<double>(files);
  state.counters["bytes"] = static_cast<double>(bytes);
}
BENCHMARK(HugeCommitFirstFrame)->ArgName("added")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

}  // namespace
