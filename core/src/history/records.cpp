#include "history/records.hpp"

#include <utility>

namespace seltra::history {

Records::Records(std::size_t expected) {
  // Capacity that is never written costs no memory, and room for all the
  // commits up front keeps the vectors from doubling (and being copied) at
  // the end.
  records_.reserve(expected);
  commits_.reserve(expected);
  parent_ids_.reserve(expected + expected / 4);
  index_.reserve(expected);
}

void Records::mark_unreadable(const Oid& id, Error error) {
  records_[intern(id)].row = kUnreadable;
  note(std::move(error));
}

std::uint32_t Records::add(const Oid& id, std::span<const Oid> parents, const Oid& tree) {
  const std::uint32_t dense = intern(id);
  Record& r = records_[dense];
  r.row = static_cast<std::uint32_t>(commits_.size());
  r.parents_begin = static_cast<std::uint32_t>(parent_ids_.size());
  parent_ids_.insert(parent_ids_.end(), parents.begin(), parents.end());
  // The parents are looked up when this commit is taken off the queue, which
  // in most histories is soon: start fetching their table slots.
  for (const Oid& parent : parents) index_.prefetch(parent);
  r.parents_end = static_cast<std::uint32_t>(parent_ids_.size());
  if (keep_trees_) trees_.push_back(tree);
  if (!free_.empty()) {
    r.row = free_.back();
    free_.pop_back();
    commits_[r.row] = Commit{};
    commits_[r.row].id = id;
    if (r.row < untold_.size()) untold_[r.row] = false;
    return dense;
  }
  commits_.emplace_back().id = id;
  return dense;
}

void Records::mark_untold(std::uint32_t row) {
  untold_.resize(commits_.size());
  untold_[row] = true;
}

std::vector<Commit> Records::take_commits() {
  // Move commits_[order_[i]] to position i by following the cycles of the
  // permutation; positions past the walked ones take the unwalked commits.
  std::vector<std::uint32_t> from = order_;
  std::vector<bool> used(commits_.size());
  for (std::uint32_t c : order_) used[c] = true;
  for (std::uint32_t c = 0; c < commits_.size(); ++c)
    if (!used[c]) from.push_back(c);
  std::vector<bool> done(commits_.size());
  for (std::size_t start = 0; start < commits_.size(); ++start) {
    if (done[start]) continue;
    Commit held = std::move(commits_[start]);
    std::size_t at = start;
    for (;;) {
      done[at] = true;
      const std::size_t next = from[at];
      if (next == start) {
        commits_[at] = std::move(held);
        break;
      }
      commits_[at] = std::move(commits_[next]);
      at = next;
    }
  }
  commits_.resize(order_.size());
  return std::move(commits_);
}

}  // namespace seltra::history
