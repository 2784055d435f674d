// In-process cost of the line-diff engine on C-like source text of 1 000,
// 10 000 and 100 000 lines: few changes (20 scattered edits), many (about one
// line in five edited) and, for comparison, every line changed. The
// whole-process comparison with git is bench/linediff_vs_git.sh.

#include <benchmark/benchmark.h>

#include <cstdint>
#include <string>

#include "seltra/diff.hpp"
#include "seltra/linediff.hpp"

namespace {

enum Changes { kFew = 0, kMany = 1, kAll = 2 };

class Rng {
 public:
  explicit Rng(std::uint64_t seed) : state_(seed) {}
  std::uint64_t below(std::uint64_t n) {
    state_ ^= state_ << 13;
    state_ ^= state_ >> 7;
    state_ ^= state_ << 17;
    return state_ % n;
  }

 private:
  std::uint64_t state_;
};

std::string statement(Rng& rng) {
  static const char* const names[] = {"i",     "n",   "len",  "buf",  "ctx",  "node",
                                      "count", "err", "size", "list", "next", "value"};
  const std::string indent(1 + rng.below(3), '\t');
  switch (rng.below(10)) {
    case 0:
      return indent + "return " + names[rng.below(12)] + ";\n";
    case 1:
      return "\n";
    case 2:
      return indent + "}\n";
    default:
      return indent + names[rng.below(12)] + " = " + names[rng.below(12)] + "(" +
             names[rng.below(12)] + ", " + std::to_string(rng.below(100)) + ");\n";
  }
}

struct Pair {
  std::string old_text, new_text;
};

// Functions of 40 lines; an edited line is replaced, followed by an added
// line, or dropped.
Pair make_pair(std::int64_t lines, Changes changes) {
  Rng rng(0x5e17a + static_cast<std::uint64_t>(lines) * 3 + static_cast<std::uint64_t>(changes));
  Pair p;
  const std::uint64_t few_every = static_cast<std::uint64_t>(lines) / 20;
  for (std::int64_t n = 0; n < lines; ++n) {
    std::string line;
    if (n % 40 == 0) {
      line = "static int fn_" + std::to_string(n) + "(int arg)\n";
    } else if (n % 40 == 1) {
      line = "{\n";
    } else if (n % 40 == 39) {
      line = "}\n";
    } else {
      line = statement(rng);
    }
    p.old_text += line;
    const bool edit = changes == kAll || (changes == kMany && rng.below(5) == 0) ||
                      (changes == kFew && rng.below(few_every) == 0);
    if (!edit) {
      p.new_text += line;
      continue;
    }
    switch (rng.below(4)) {
      case 0:
      case 1:
        p.new_text += "\t/* changed */ " + std::to_string(n) + "\n";
        break;
      case 2:
        p.new_text += line + statement(rng);
        break;
      default:
        break;
    }
  }
  return p;
}

void BM_LineDiff(benchmark::State& state) {
  const Pair p = make_pair(state.range(0), static_cast<Changes>(state.range(1)));
  std::size_t hunks = 0;
  for (auto _ : state) {
    auto result = seltra::linediff::diff(p.old_text, p.new_text, 3);
    hunks = result.size();
    benchmark::DoNotOptimize(result);
  }
  state.counters["hunks"] = static_cast<double>(hunks);
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_LineDiff)
    ->ArgNames({"lines", "changes"})
    ->ArgsProduct({{1000, 10000, 100000}, {kFew, kMany}})
    ->Args({100000, kAll})
    ->Unit(benchmark::kMillisecond);

// The same through patch_contents: binary test, engine, and the Collector's
// decoding and trimming of every line.
void BM_PatchContents(benchmark::State& state) {
  const Pair p = make_pair(state.range(0), static_cast<Changes>(state.range(1)));
  for (auto _ : state)
    benchmark::DoNotOptimize(seltra::diff::patch_contents(p.old_text, p.new_text));
  state.SetItemsProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_PatchContents)
    ->ArgNames({"lines", "changes"})
    ->Args({100000, kMany})
    ->Args({100000, kAll})
    ->Unit(benchmark::kMillisecond);

}  // namespace
