#include "history/limit.hpp"

#include <git2.h>

#include <cstring>

#include "commit_text/commit_text.hpp"
#include "objects/objects.hpp"

namespace seltra::history {
namespace {

constexpr std::uint32_t kTypeMask = 0170000;
constexpr std::uint32_t kTreeType = 0040000;

std::vector<std::string> split_path(std::string_view path) {
  std::vector<std::string> out;
  while (!path.empty()) {
    const std::size_t slash = path.find('/');
    out.emplace_back(path.substr(0, slash));
    path.remove_prefix(slash == std::string_view::npos ? path.size() : slash + 1);
  }
  return out;
}

// The entry named `name` in a tree's bytes: its mode and id. The entries are
// read one after the other; a malformed one ends the search.
struct Found {
  std::uint32_t mode;
  Oid id;
};
std::optional<Found> find_entry(std::string_view tree, std::string_view name) {
  std::size_t at = 0;
  while (at < tree.size()) {
    std::uint32_t mode = 0;
    for (; at < tree.size() && tree[at] >= '0' && tree[at] <= '7'; ++at)
      mode = (mode << 3 | static_cast<std::uint32_t>(tree[at] - '0')) & 0xffffff;
    if (at == tree.size() || tree[at] != ' ') return std::nullopt;
    const std::size_t begin = at + 1;
    const void* nul = std::memchr(tree.data() + begin, '\0', tree.size() - begin);
    if (!nul) return std::nullopt;
    const auto end = static_cast<std::size_t>(static_cast<const char*>(nul) - tree.data());
    if (tree.size() - end - 1 < 20) return std::nullopt;
    if (tree.substr(begin, end - begin) == name) {
      Found found{mode, {}};
      std::memcpy(found.id.bytes.data(), tree.data() + end + 1, 20);
      return found;
    }
    at = end + 1 + 20;
  }
  return std::nullopt;
}

}  // namespace

Trees::Trees(objects::Reader& reader, const Paths& paths, TreeOf tree_of, Unchanged unchanged)
    : reader_(reader),
      reader_cache_limit_(reader.cache_limit(kObjectCacheBytes)),
      tree_of_(std::move(tree_of)),
      unchanged_(std::move(unchanged)) {
  for (const std::string& path : paths.list()) components_.push_back(split_path(path));
}

Trees::~Trees() {
  reader_.cache_limit(reader_cache_limit_);
}

std::optional<Oid> Trees::root_tree(const Oid& commit) {
  if (auto known = tree_of_(commit)) return known;
  auto object = reader_.read(commit);
  if (!object || object->type != GIT_OBJECT_COMMIT) {
    git_error_clear();
    return std::nullopt;
  }
  commit_text::Header header;
  if (!commit_text::parse(object->bytes, header)) return std::nullopt;
  return header.tree;
}

std::uint64_t Trees::hash(const Oid& from, std::uint32_t index, std::uint32_t depth) {
  const std::uint64_t where = (std::uint64_t{index} << 32 | depth) * 0x9E3779B97F4A7C15ULL;
  return OidHash{}(from) ^ where ^ (where >> 29);
}

const Trees::Step* Trees::cached(const Oid& from, std::uint32_t index, std::uint32_t depth) const {
  const auto at = index_.find(hash(from, index, depth), [&](std::uint32_t s) {
    const Step& kept = step(s);
    return kept.from == from && kept.index == index && kept.depth == depth;
  });
  return at ? &step(*at) : nullptr;
}

std::optional<Oid> Trees::keep(const Oid& from, std::uint32_t index, std::uint32_t depth,
                               std::optional<Oid> to) {
  if (steps_ % kStepsPerBlock == 0)
    blocks_.push_back(std::make_unique_for_overwrite<Step[]>(kStepsPerBlock));
  blocks_.back()[steps_ % kStepsPerBlock] =
      Step{from, index, depth, to.value_or(Oid{}), to.has_value()};
  index_.insert(hash(from, index, depth), steps_++);
  return to;
}

// What `tree` holds at the path with this index: one tree read per
// component not looked up in that tree before. Consecutive commits share
// most of their subtrees, so most steps below the root are cached.
std::optional<Oid> Trees::lookup(Oid tree, std::uint32_t index) {
  const auto& parts = components_[index];
  for (std::uint32_t depth = 0; depth < parts.size(); ++depth) {
    std::optional<Oid> next;
    if (const Step* step = cached(tree, index, depth)) {
      if (step->found) next = step->to;
    } else {
      auto object = reader_.read(tree);
      if (object && object->type == GIT_OBJECT_TREE) {
        const auto found = find_entry(object->bytes, parts[depth]);
        // Below the last component only trees lead on.
        if (found && (depth + 1 == parts.size() || (found->mode & kTypeMask) == kTreeType))
          next = found->id;
      } else {
        git_error_clear();
      }
      keep(tree, index, depth, next);
    }
    if (!next) return std::nullopt;
    tree = *next;
  }
  return tree;
}

std::optional<Oid> Trees::entry(const Oid& commit, std::size_t index, std::string_view path) {
  (void)path;  // split once, when built
  const auto i = static_cast<std::uint32_t>(index);
  if (const Step* step = cached(commit, i, kValue))
    return step->found ? std::optional<Oid>(step->to) : std::nullopt;
  std::optional<Oid> value;
  if (const auto tree = root_tree(commit)) value = lookup(*tree, i);
  return keep(commit, i, kValue, value);
}

bool Trees::touches(const Oid& commit, std::span<const Oid> parents, const Paths& paths) {
  const auto& list = paths.list();
  // The filter was made against the first parent the graph records, which
  // must be one the walk knows too (not missing from the repository).
  if (unchanged_ && (parents.empty() || tree_of_(parents.front())) && unchanged_(commit))
    return false;
  if (parents.empty()) {
    for (std::size_t i = 0; i < list.size(); ++i)
      if (entry(commit, i, list[i])) return true;
    return false;
  }
  // A parent with the same root tree holds the same at every path.
  if (const auto tree = tree_of_(commit)) {
    for (const Oid& parent : parents)
      if (tree_of_(parent) == tree) return false;
  }
  for (std::size_t i = 0; i < list.size(); ++i) {
    const std::optional<Oid> value = entry(commit, i, list[i]);
    bool kept = false;
    for (const Oid& parent : parents) {
      if (entry(parent, i, list[i]) == value) {
        kept = true;
        break;
      }
    }
    if (!kept) return true;
  }
  return false;
}

// The nearest touching commits of each processed id that doesn't touch are a
// list shared with its parent whenever it has nothing to add: most such
// commits have one parent, and a copy each made the lists of a long
// history's main line (hundreds of touching commits on open lines) cost
// more than the rest of the limited load.
Graph simplify(const Graph& graph, const std::vector<bool>& touching) {
  constexpr std::uint32_t kNone = 0xffffffff;
  const std::size_t rows = graph.size();
  // Per id that doesn't touch, once processed: its list of nearest touching
  // commits (an index into `lists`); kNone before, or without any.
  std::vector<std::uint32_t> nearest(graph.id_count, kNone);
  std::vector<std::vector<std::uint32_t>> lists;
  std::vector<std::vector<std::uint32_t>> rewritten(rows);
  // The last commit each id was added for, to drop repeats in one pass.
  std::vector<std::size_t> added_for(graph.id_count, SIZE_MAX);
  std::vector<std::uint32_t> list;
  for (std::size_t r = rows; r-- > 0;) {
    const std::uint32_t c = graph.ids[r];
    // A commit that doesn't touch, with no touching parent and one list
    // among its parents, shares that list.
    bool shares = !touching[c];
    std::uint32_t shared = kNone;
    for (std::uint32_t k = graph.begin(r); shares && k < graph.ends[r]; ++k) {
      const std::uint32_t p = graph.parents[k];
      if (touching[p]) {
        shares = false;
      } else if (nearest[p] != kNone) {
        shares = shared == kNone || shared == nearest[p];
        shared = nearest[p];
      }
    }
    if (shares) {
      nearest[c] = shared;
      continue;
    }
    list.clear();
    const auto add = [&](std::uint32_t id) {
      if (added_for[id] == r) return;
      added_for[id] = r;
      list.push_back(id);
    };
    for (std::uint32_t k = graph.begin(r); k < graph.ends[r]; ++k) {
      const std::uint32_t p = graph.parents[k];
      if (touching[p]) {
        add(p);
      } else if (nearest[p] != kNone) {
        for (std::uint32_t n : lists[nearest[p]]) add(n);
      }
    }
    if (touching[c]) {
      rewritten[r] = list;
    } else if (!list.empty()) {
      nearest[c] = static_cast<std::uint32_t>(lists.size());
      lists.push_back(list);
    }
  }
  Graph out;
  for (std::size_t r = 0; r < rows; ++r)
    if (touching[graph.ids[r]]) out.add(graph.ids[r], rewritten[r]);
  out.id_count = std::max(out.id_count, graph.id_count);
  return out;
}

}  // namespace seltra::history
