#pragma once
// Path-limited history: what a commit holds at each limiting path (`Trees`),
// whether it touches them (`Trees::touches`), and the parents rewritten to
// the nearest commits that do (`simplify`). Only object ids are compared: a
// change of mode alone is no change, and a directory's value is its tree's
// id, so any change below it changes it.

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/hash_index.hpp"
#include "history/layout.hpp"
#include "seltra/oid.hpp"
#include "seltra/paths.hpp"

namespace seltra::objects {
class Reader;
}

namespace seltra::history {

// What commits hold at the limiting paths, read through the pack reader and
// cached. Nothing here fails: an object that can't be read, isn't of the
// kind expected or lacks a path component gives the value none.
class Trees {
 public:
  // `tree_of` gives the root tree of a commit the walk has read already, or
  // nullopt; other commits are read here. `unchanged`, when given, tells
  // from the commit-graph's changed-path filters that a commit holds at
  // every path what its first parent holds (a root commit: nothing), without
  // reading a tree; false when it can't tell.
  using TreeOf = std::function<std::optional<Oid>(const Oid& commit)>;
  using Unchanged = std::function<bool(const Oid& commit)>;
  Trees(objects::Reader& reader, const Paths& paths, TreeOf tree_of, Unchanged unchanged = {});
  ~Trees();
  Trees(const Trees&) = delete;
  Trees& operator=(const Trees&) = delete;

  // The id of the entry at `path` (the path at `index` of the list) in
  // `commit`'s tree: a blob, a tree or a submodule's commit; none when
  // there is nothing there or it can't be read. Cached per (commit, index).
  std::optional<Oid> entry(const Oid& commit, std::size_t index, std::string_view path);

  // Whether `commit` changes something at one of `paths` against its
  // `parents`: a root commit when it has something at one of them; any
  // other when, at one path, its value differs from every parent's.
  bool touches(const Oid& commit, std::span<const Oid> parents, const Paths& paths);

 private:
  // One cached lookup: what the commit `from` holds at the path (depth
  // kValue), or what the tree `from` holds at the path's component `depth`.
  static constexpr std::uint32_t kValue = 0xffffffff;
  struct Step {
    Oid from;
    std::uint32_t index;  // the path's position in the list
    std::uint32_t depth;
    Oid to;
    bool found;
  };

  std::optional<Oid> root_tree(const Oid& commit);
  std::optional<Oid> lookup(Oid tree, std::uint32_t index);
  // The cached step, or nullptr.
  const Step* cached(const Oid& from, std::uint32_t index, std::uint32_t depth) const;
  std::optional<Oid> keep(const Oid& from, std::uint32_t index, std::uint32_t depth,
                          std::optional<Oid> to);
  static std::uint64_t hash(const Oid& from, std::uint32_t index, std::uint32_t depth);

  // While it lives, the reader's cache keeps this many bytes: the trees are
  // read once each, and of the cache they need only the recent delta bases.
  // On the generated repository of 119 999 commits the load limited to a
  // file was as fast with 8 MiB as with the reader's 32, and held 31 MB
  // less; with 2 MiB it is as fast again (a directory and a path that never
  // existed 5 and 12 % faster: less fresh memory to fault in) and holds
  // 6 MB less. With 1 MiB the file took 13 % longer.
  static constexpr std::size_t kObjectCacheBytes = std::size_t{2} << 20;

  objects::Reader& reader_;
  std::size_t reader_cache_limit_;  // to restore
  TreeOf tree_of_;
  Unchanged unchanged_;
  std::vector<std::vector<std::string>> components_;  // per path
  // The steps, in blocks that never move: a vector's doubling held the old
  // and the new array at once, 10 MB at the peak of a load limited to one
  // file for 5 MB of steps.
  static constexpr std::uint32_t kStepsPerBlock = 4096;
  const Step& step(std::uint32_t s) const {
    return blocks_[s / kStepsPerBlock][s % kStepsPerBlock];
  }
  std::vector<std::unique_ptr<Step[]>> blocks_;
  std::uint32_t steps_ = 0;
  base::HashIndex<1, 2> index_;  // step numbers
};

// The graph of the touching commits: going through `graph` from its oldest
// row, each commit's parents become the nearest touching commits among the
// listed ones (a touching parent itself; a listed non-touching one stands for
// the nearest touching commits it leads to; a parent not listed, or listed
// before its child, for nothing), repeats removed. Returns the rows of the
// touching commits (`touching` is indexed by id), in their order, with those
// parents.
Graph simplify(const Graph& graph, const std::vector<bool>& touching);

}  // namespace seltra::history
