/*
 * Answers commit lookups straight from mapped commit-graph files, keeping pointers into the
 * mappings and no copied tables. `open` gathers the files, `of_layers` stacks them from the lowest
 * up, and `layer` checks one file's chunks against its counts. A commit's position is its layer's
 * base plus its row among that layer's sorted ids: `position` turns an id into one, `id` and
 * `add_parent` turn one back. The size checks in `layer` let later reads index rows without bounds
 * checks; parents, edges and filter offsets found inside the rows are checked where they are read.
 */
#include "objects/commit_graph.hpp"

#include <cstring>
#include <fstream>

namespace seltra::objects {
namespace {

constexpr std::size_t kHeaderSize = 8;
constexpr std::size_t kChunkEntrySize = 12;
constexpr std::size_t kFanoutSize = 256 * 4;
constexpr std::size_t kDataSize = kIdSize + 16;  // tree, two parents, level and time
// Also the bound on positions: `of_layers` keeps each one below this, so no commit's position can
// be taken for the marker.
constexpr std::uint32_t kNoParent = 0x70000000;
constexpr std::uint32_t kMoreParents = 0x80000000;  // the second parent's value: see the edges
constexpr std::uint32_t kLastEdge = 0x80000000;
constexpr std::size_t kFilterHeaderSize = 12;  // version, hashes, bits per entry

// Packs the name's first letter into the highest byte, to match an id read with be32: "OIDF" gives
// 0x4f494446.
constexpr std::uint32_t chunk_id(const char (&name)[5]) {
  return std::uint32_t{static_cast<unsigned char>(name[0])} << 24 |
         std::uint32_t{static_cast<unsigned char>(name[1])} << 16 |
         std::uint32_t{static_cast<unsigned char>(name[2])} << 8 |
         std::uint32_t{static_cast<unsigned char>(name[3])};
}

// A chunk the table doesn't list keeps a null `at` and size 0, which the size checks then accept
// or refuse.
struct Chunk {
  const unsigned char* at = nullptr;
  std::size_t size = 0;
};

}  // namespace

// Checks the header and the table of chunks, and that the chunks have the
// sizes their counts give. `below` holds the checksums of the layers under
// this one, which its list of bases must repeat.
std::optional<CommitGraph::Layer> CommitGraph::layer(Mapping file,
                                                     const std::vector<std::string>& below) {
  const unsigned char* p = file.data();
  const std::size_t size = file.size();
  // The size comes first: it keeps the header reads inside the file and `body_end` from wrapping
  // below zero. Byte 7 counts the base layers, so a file read as the lowest must say 0.
  if (size < kHeaderSize + kChunkEntrySize + kIdSize || std::memcmp(p, "CGPH", 4) != 0 ||
      p[4] != 1 || p[5] != 1 || p[7] != below.size())
    return std::nullopt;
  const std::size_t chunks = p[6];
  // The table has one entry more than there are chunks, its offset closing the last chunk: 3
  // chunks give 8 + 4 * 12 = 56.
  const std::size_t table_end = kHeaderSize + (chunks + 1) * kChunkEntrySize;
  const std::size_t body_end = size - kIdSize;  // the checksum follows
  if (table_end > body_end) return std::nullopt;
  Chunk fanout, ids, data, edges, bases, filter_ends, filters;
  for (std::size_t c = 0; c < chunks; ++c) {
    const unsigned char* entry = p + kHeaderSize + c * kChunkEntrySize;
    // An entry stores only where its chunk begins; the end is the next entry's offset.
    const std::uint64_t begin = be64(entry + 4), end = be64(entry + kChunkEntrySize + 4);
    if (begin < table_end || begin > end || end > body_end) return std::nullopt;
    const Chunk chunk{p + begin, static_cast<std::size_t>(end - begin)};
    switch (be32(entry)) {
      case chunk_id("OIDF"):
        fanout = chunk;
        break;
      case chunk_id("OIDL"):
        ids = chunk;
        break;
      case chunk_id("CDAT"):
        data = chunk;
        break;
      case chunk_id("EDGE"):
        edges = chunk;
        break;
      case chunk_id("BASE"):
        bases = chunk;
        break;
      case chunk_id("BIDX"):
        filter_ends = chunk;
        break;
      case chunk_id("BDAT"):
        filters = chunk;
        break;
      default:
        break;  // generation data: not read
    }
  }
  if (fanout.size != kFanoutSize) return std::nullopt;
  if (!fanout_sorted(fanout.at)) return std::nullopt;
  Layer l;
  // Each fanout slot counts the ids up to its first byte, so the last one counts them all.
  l.count = be32(fanout.at + 4 * 255);
  // A missing ids or data chunk has size 0 and passes only when `count` is 0. Edges and, in the
  // lowest layer, bases may be missing.
  if (ids.size != std::size_t{l.count} * kIdSize || data.size != std::size_t{l.count} * kDataSize ||
      edges.size % 4 != 0 || bases.size != below.size() * kIdSize)
    return std::nullopt;
  for (std::size_t b = 0; b < below.size(); ++b)
    if (std::memcmp(bases.at + b * kIdSize, below[b].data(), kIdSize) != 0) return std::nullopt;
  l.fanout = fanout.at;
  l.ids = ids.at;
  l.data = data.at;
  l.edges = edges.at;
  l.edge_count = static_cast<std::uint32_t>(edges.size / 4);
  // Filters of another shape are left unread, as git leaves them.
  if (filter_ends.at && filters.at && filter_ends.size == std::size_t{l.count} * 4 &&
      filters.size >= kFilterHeaderSize) {
    l.filter_ends = filter_ends.at;
    l.filter_version = be32(filters.at);
    l.filter_hashes = be32(filters.at + 4);
    // Offsets in `filter_ends` count from after this header, so it is cut off here.
    l.filters = {reinterpret_cast<const char*>(filters.at) + kFilterHeaderSize,
                 filters.size - kFilterHeaderSize};
  }
  l.file = std::move(file);
  return l;
}

std::optional<CommitGraph> CommitGraph::open(const std::string& objects_dir) {
  const std::string info = objects_dir + "/info/";
  // A single file that is there but can't be read falls through to the chain.
  if (auto file = Mapping::open(info + "commit-graph")) {
    std::vector<Mapping> one;
    one.push_back(std::move(*file));
    if (auto graph = of_layers(std::move(one))) return graph;
  }
  // A chain: the files its list names, as far as each ends with the
  // checksum in its name.
  std::ifstream chain(info + "commit-graphs/commit-graph-chain");
  std::vector<Mapping> layers;
  for (std::string line; std::getline(chain, line);) {
    const auto sum = Oid::parse(line);
    if (!sum) break;
    auto file = Mapping::open(info + "commit-graphs/graph-" + sum->hex() + ".graph");
    if (!file || file->size() < kIdSize ||
        std::memcmp(file->data() + file->size() - kIdSize, sum->bytes.data(), kIdSize) != 0)
      break;
    layers.push_back(std::move(*file));
  }
  return of_layers(std::move(layers));
}

std::optional<CommitGraph> CommitGraph::of_layers(std::vector<Mapping> layers) {
  CommitGraph graph;
  std::vector<std::string> below;  // their checksums, as bytes
  for (Mapping& file : layers) {
    if (file.size() < kIdSize) break;
    // Copied before `file` is moved into `layer`, since the layer above must name this checksum.
    std::string sum(reinterpret_cast<const char*>(file.data() + file.size() - kIdSize), kIdSize);
    auto next = layer(std::move(file), below);
    if (!next) break;
    next->base = graph.size();
    // Subtracting avoids a 32-bit overflow that `base + count` could hit; `base` never passes
    // kNoParent because every layer below went through this check.
    if (next->count > kNoParent - next->base) break;  // positions would reach the markers
    graph.layers_.push_back(std::move(*next));
    below.push_back(std::move(sum));
  }
  if (graph.layers_.empty()) return std::nullopt;
  return graph;
}

Oid CommitGraph::id(std::uint32_t position) const {
  Oid id;
  for (const Layer& l : layers_) {
    if (position >= l.end()) continue;
    std::memcpy(id.bytes.data(), l.ids + std::size_t{position - l.base} * kIdSize, kIdSize);
    break;
  }
  return id;
}

std::optional<Filter> CommitGraph::filter(const Oid& id) const {
  const auto at = position(id);
  if (!at) return std::nullopt;
  // Ends without a test for the last layer, because `position` returns only positions some layer
  // holds.
  const Layer* l = &layers_.front();
  while (*at >= l->end()) ++l;
  if (!l->filter_ends) return std::nullopt;
  const std::uint32_t local = *at - l->base;
  const std::uint32_t end = be32(l->filter_ends + 4 * std::size_t{local});
  // Only ends are stored, so a filter begins where the one before it ends: with ends 10, 10, 25,
  // commit 1 has an empty filter and commit 2 has bytes 10 to 24.
  const std::uint32_t begin = local == 0 ? 0 : be32(l->filter_ends + 4 * std::size_t{local - 1});
  if (begin > end || end > l->filters.size()) return std::nullopt;
  return Filter{l->filter_version, l->filter_hashes, l->filters.substr(begin, end - begin)};
}

std::optional<std::uint32_t> CommitGraph::position(const Oid& id) const {
  // The newest commits are in the top layer.
  for (auto l = layers_.rbegin(); l != layers_.rend(); ++l)
    if (const auto at = find_sorted_id(l->fanout, l->ids, id.bytes.data())) return l->base + *at;
  return std::nullopt;
}

// Searches from the lowest layer, as a parent may sit in any of them. False for a position past
// the last layer, which makes `find` give up on the entry.
bool CommitGraph::add_parent(std::uint32_t position, std::vector<Oid>& parents) const {
  for (const Layer& l : layers_) {
    if (position >= l.end()) continue;
    Oid& parent = parents.emplace_back();
    std::memcpy(parent.bytes.data(), l.ids + std::size_t{position - l.base} * kIdSize, kIdSize);
    return true;
  }
  return false;
}

std::optional<CommitGraph::Entry> CommitGraph::find(const Oid& id,
                                                    std::vector<Oid>& parents) const {
  const auto at = position(id);
  if (!at) return std::nullopt;
  const Layer* l = &layers_.front();
  while (*at >= l->end()) ++l;
  // A row holds the tree id, two parent words at 20 and 24, then the level and time words at 28
  // and 32.
  const unsigned char* e = l->data + std::size_t{*at - l->base} * kDataSize;
  Entry entry;
  std::memcpy(entry.tree.bytes.data(), e, kIdSize);
  // The time's low 32 bits, and its next two in the low bits of the word
  // that also holds the generation number.
  entry.time = static_cast<std::int64_t>(std::uint64_t{be32(e + 28) & 3} << 32 | be32(e + 32));
  parents.clear();
  const std::uint32_t first = be32(e + 20), second = be32(e + 24);
  // No first parent means a root commit, so a second one marks a damaged entry.
  if (first == kNoParent) {
    if (second != kNoParent) return std::nullopt;
    return entry;
  }
  if (!add_parent(first, parents)) return std::nullopt;
  if (second == kNoParent) return entry;
  if (!(second & kMoreParents)) {
    if (!add_parent(second, parents)) return std::nullopt;
    return entry;
  }
  // The low bits index this layer's edges, while the edges themselves hold positions across the
  // whole graph. A second word of 0x80000005 reads edges 5, 6 and on until one has the high bit;
  // the check on `edge_count` stops a list that lacks it.
  for (std::uint32_t k = second & ~kMoreParents;; ++k) {
    if (k >= l->edge_count) return std::nullopt;
    const std::uint32_t edge = be32(l->edges + 4 * std::size_t{k});
    if (!add_parent(edge & ~kLastEdge, parents)) return std::nullopt;
    if (edge & kLastEdge) return entry;
  }
}

}  // namespace seltra::objects
