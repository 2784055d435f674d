#include "history/records.hpp"

#include <algorithm>
#include <cstddef>
#include <utility>

namespace seltra::history {

Records::Records(std::size_t expected) {
  // Capacity that is never written costs no memory, and room for all the
  // commits up front keeps the vectors from doubling (and being copied) at
  // the end. The rows are kept in blocks that never move.
  records_.reserve(expected);
  index_.reserve(expected);
}

void Records::mark_unreadable(const Oid& id, Error error) {
  records_[intern(id)].row = kUnreadable;
  note(std::move(error));
}

std::uint32_t Records::add(const Oid& id, std::span<const Oid> parents, const Oid& tree) {
  const std::uint32_t dense = intern(id);
  // The parents are looked up when this commit is taken off the queue, which
  // in most histories is soon: start fetching their table slots.
  for (const Oid& parent : parents) index_.prefetch(parent);
  if (keep_trees_) trees_.push_back(tree);
  std::uint32_t row = 0;
  if (!free_.empty()) {
    row = free_.back();
    free_.pop_back();
    commits_[row] = Commit{};
    commits_[row].id = id;
    if (row < untold_.size()) untold_[row] = false;
  } else {
    row = static_cast<std::uint32_t>(commits_.size());
    commits_.emplace_back().id = id;
    slots_.emplace_back();
  }
  records_[dense].row = row;
  const auto count = static_cast<std::uint32_t>(parents.size());
  Slot& slot = slots_[row];
  if (count > slot.room) {
    slot.begin = static_cast<std::uint32_t>(slot_parents_.size());
    slot.room = count;
    slot_parents_.resize(slot_parents_.size() + count);
  }
  slot.count = count;
  std::copy(parents.begin(), parents.end(),
            slot_parents_.begin() + static_cast<std::ptrdiff_t>(slot.begin));
  return dense;
}

void Records::mark_untold(std::uint32_t row) {
  untold_.resize(commits_.size());
  untold_[row] = true;
}

}  // namespace seltra::history
