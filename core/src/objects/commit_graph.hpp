#pragma once
// The commit-graph git writes beside the packs: objects/info/commit-graph, or
// else the layers that objects/info/commit-graphs/commit-graph-chain names,
// oldest first. Per commit it holds the root tree, the parents and the
// committer time, so a walk that needs no more of most commits reads none of
// their objects.
//
// It is a cache of what the commit objects say: a commit it holds reads the
// same from its object. A commit it doesn't hold (written after the graph)
// is read from its object, and so is one whose entry is damaged.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/bloom.hpp"
#include "objects/mapping.hpp"
#include "seltra/oid.hpp"

namespace seltra::objects {

class CommitGraph {
 public:
  // The graph in `objects_dir` (a repository's objects directory); nullopt
  // when there is none, it has another version or hash, or its layout is
  // damaged.
  static std::optional<CommitGraph> open(const std::string& objects_dir);
  // The graph of `layers`, the lowest first: each file's last 20 bytes are
  // its checksum, which the layers above name as their bases. A layer that
  // can't be read ends the chain; nullopt when not even the lowest can.
  static std::optional<CommitGraph> of_layers(std::vector<Mapping> layers);

  struct Entry {
    Oid tree;
    std::int64_t time = 0;  // the committer time, in seconds
  };
  // What the graph holds of `id`, its parents in recorded order put in
  // `parents`; nullopt (with `parents` unspecified) when it doesn't hold
  // `id` or the entry names a parent it doesn't hold.
  std::optional<Entry> find(const Oid& id, std::vector<Oid>& parents) const;

  // The changed-path filter of `id` (see bloom.hpp), in its layer's
  // settings; nullopt when the graph doesn't hold `id`, its layer has no
  // filters, or the filter lies outside them.
  std::optional<Filter> filter(const Oid& id) const;

  // Drops the graph's pages from this process's memory; reading maps them
  // again from the page cache.
  void forget_pages() const {
    for (const Layer& l : layers_) l.file.forget();
  }

  // The commits it holds, all layers together.
  std::uint32_t size() const { return layers_.empty() ? 0 : layers_.back().end(); }
  // The id of the commit at `position` (below size()) in the order of the
  // layers' tables.
  Oid id(std::uint32_t position) const;

 private:
  // One file. Its positions follow those of the layers below it.
  struct Layer {
    Mapping file;
    std::uint32_t base = 0;  // commits in the layers below
    std::uint32_t count = 0;
    const unsigned char* fanout = nullptr;  // 256 counts
    const unsigned char* ids = nullptr;     // `count` sorted ids
    const unsigned char* data = nullptr;    // `count` entries of tree, parents, time
    const unsigned char* edges = nullptr;   // third and later parents of octopus merges
    std::uint32_t edge_count = 0;
    // Changed-path filters, when the layer has them: where each commit's
    // ends in `filters`, and how they were made.
    const unsigned char* filter_ends = nullptr;  // `count` big-endian offsets
    std::string_view filters;
    std::uint32_t filter_version = 0, filter_hashes = 0;
    std::uint32_t end() const { return base + count; }
  };

  static std::optional<Layer> layer(Mapping file, const std::vector<std::string>& below);
  std::optional<std::uint32_t> position(const Oid& id) const;
  bool add_parent(std::uint32_t position, std::vector<Oid>& parents) const;

  std::vector<Layer> layers_;  // the lowest first
};

}  // namespace seltra::objects
