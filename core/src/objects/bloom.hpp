#pragma once
// git's changed-path filters (the commit-graph's BIDX and BDAT chunks, from
// `git commit-graph write --changed-paths`): per commit, a Bloom filter of
// the paths that differ from its first parent (for a root commit: the paths
// it holds), each path with every directory that leads to it. A filter that
// lacks one of a path's keys rules the path out: the commit holds there what
// its first parent holds. Anything else is no answer.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace seltra::objects {

// How a layer's filters were made: git's hash version (1 or 2), hashes per
// key, and its bytes of filter data.
struct Filter {
  std::uint32_t version = 0;
  std::uint32_t hashes = 0;
  std::string_view bits;  // the commit's filter
};

// 32-bit MurmurHash3 as git's filters use it: version 1 takes each byte as
// a signed char, as git does on the machines it was written for (those with
// a signed char), version 2 as an unsigned one.
std::uint32_t murmur3(std::uint32_t seed, std::string_view data, bool signed_bytes);

// The keys of limiting paths, hashed once for both versions.
class PathKeys {
 public:
  // `paths` relative to the top, "/" between components, none empty.
  explicit PathKeys(const std::vector<std::string>& paths);

  // True when `filter` rules every path out; false when it can't (a key
  // present, a filter that is empty, settings it doesn't know, or, for
  // version 1, a path with bytes above 0x7f, whose hash depends on the
  // machine that wrote it).
  bool ruled_out(const Filter& filter) const;

 private:
  struct Key {
    std::uint32_t h0[2], h1[2];  // [version 1, version 2]
  };
  struct Path {
    std::vector<Key> keys;  // the path, then its directories
    bool high = false;      // a byte above 0x7f
  };
  bool rules_out(const Filter& filter, const Path& path) const;

  std::vector<Path> paths_;
};

}  // namespace seltra::objects
