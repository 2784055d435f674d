// Commit-graph files as a repository may hold them, damaged or hand-made:
// one file or a chain of up to three layers (the input split at the first
// two "\xff\xfe\xfd" marks), each read from memory of its own so that any
// read past its end is seen. Reading never goes out of bounds, and what it
// gives keeps the reader's promises: the parents of a commit it finds are
// commits it holds, and a changed-path filter is read only inside its layer
// (the memory is the input's own, so a read beyond is caught).

#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "objects/bloom.hpp"
#include "objects/commit_graph.hpp"
#include "objects/mapping.hpp"

namespace {

using seltra::Oid;
using seltra::objects::CommitGraph;
using seltra::objects::Mapping;

void check(bool ok) {
  if (!ok) std::abort();
}

// The most commits looked up per input: a large count read from the input
// would otherwise make one run slow, not find more.
constexpr std::uint32_t kMostLookups = 256;

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view in(reinterpret_cast<const char*>(data), size);
  std::vector<Mapping> layers;
  for (int i = 0; i < 2; ++i) {
    const std::size_t mark = in.find("\xff\xfe\xfd");
    if (mark == std::string_view::npos) break;
    layers.push_back(Mapping::copy(in.substr(0, mark)));
    in.remove_prefix(mark + 3);
  }
  layers.push_back(Mapping::copy(in));
  const auto graph = CommitGraph::of_layers(std::move(layers));
  if (!graph) return 0;
  const seltra::objects::PathKeys keys({"src", "docs/guide.md", "caf\xc3\xa9"});
  // Every id the graph holds (its size is bounded by the input's).
  std::unordered_set<Oid> held;
  for (std::uint32_t p = 0; p < graph->size(); ++p) held.insert(graph->id(p));
  std::vector<Oid> parents;
  for (std::uint32_t p = 0; p < graph->size() && p < kMostLookups; ++p) {
    const Oid id = graph->id(p);
    if (const auto filter = graph->filter(id)) keys.ruled_out(*filter);
    if (!graph->find(id, parents)) continue;
    for (const Oid& parent : parents) check(held.contains(parent));
  }
  return 0;
}
