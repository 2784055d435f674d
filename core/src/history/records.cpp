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

}  // namespace seltra::history
