/*
 * Plans the reads of a commit walk: next() names a commit to read and met() takes in its bytes.
 * Parents lie flat in parents_, with each queued commit's range in nodes_ under the number the
 * queue hands back. begin() comes first, and an id from next() must go to met() before next() can
 * move past it.
 */
#include "history/walk_ahead.hpp"

#include <algorithm>
#include <utility>

namespace seltra::history {

WalkAhead::WalkAhead(std::size_t limit, std::unordered_set<Oid> shallow,
                     std::unordered_set<Oid> first_parent_only)
    : limit_(limit),
      shallow_(std::move(shallow)),
      first_parent_only_(std::move(first_parent_only)) {}

void WalkAhead::begin() {
  const std::size_t expected = std::min<std::size_t>(limit_, 1 << 20) + start_.met.size() + 4096;
  met_ids_.reserve(expected);
  met_.reserve(expected);
  nodes_.reserve(expected);
  for (const Oid& id : start_.met) note(id);
  for (const WalkStart::Queued& q : start_.queued) {
    queue(q.id,
          std::span<const Oid>(start_.parents)
              .subspan(q.parents_begin, q.parents_end - q.parents_begin),
          q.time);
  }
  start_ = WalkStart{};
}

// Mirrors the walk: each commit taken off the queue, newest first, with its
// parents not met yet read (none for the last one the limit lets through).
std::optional<Oid> WalkAhead::next() {
  while (!done_) {
    for (; parent_at_ < parent_end_; ++parent_at_) {
      if (more_ && !was_met(parents_[parent_at_])) return parents_[parent_at_];
    }
    if (taken_ >= limit_ || queue_.empty()) {
      done_ = true;
      break;
    }
    const std::uint32_t dense = queue_.pop();
    ++taken_;
    // With a limit of 3, the third commit taken makes this false: its parents are skipped and the
    // walk ends.
    more_ = taken_ < limit_;
    // Places rather than pointers, as met() appends to parents_ while this range is being gone
    // through.
    parent_at_ = nodes_[dense].parents_begin;
    parent_end_ = nodes_[dense].parents_end;
  }
  return std::nullopt;
}

void WalkAhead::met(const Oid& id, git_object_t type, std::string_view bytes) {
  // The old span points into parents_, which queue() may reallocate.
  soon_ = {};
  // Noted before the parse, so that an object that is no commit isn't asked for again.
  note(id);
  ++parent_at_;
  if (type != GIT_OBJECT_COMMIT || !commit_text::parse(bytes, header_)) return;
  queue(id, header_.parents, header_.committer_time);
}

void WalkAhead::note(const Oid& id) {
  met_.insert(OidHash{}(id), static_cast<std::uint32_t>(met_ids_.size()));
  met_ids_.push_back(id);
}

void WalkAhead::queue(const Oid& id, std::span<const Oid> parents, std::int64_t time) {
  const auto begin = static_cast<std::uint32_t>(parents_.size());
  // A shallow commit still gets a node, with an empty range, and counts towards the limit.
  if (!shallow_.contains(id)) {
    if (!first_parent_only_.empty() && first_parent_only_.contains(id))
      parents = parents.first(std::min<std::size_t>(parents.size(), 1));
    parents_.insert(parents_.end(), parents.begin(), parents.end());
    soon_ = std::span<const Oid>(parents_).subspan(begin);
    for (const Oid& parent : parents) met_.prefetch(OidHash{}(parent));
  }
  nodes_.push_back({begin, static_cast<std::uint32_t>(parents_.size())});
  queue_.push(time, static_cast<std::uint32_t>(nodes_.size() - 1));
}

}  // namespace seltra::history
