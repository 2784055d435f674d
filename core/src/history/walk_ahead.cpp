#include "history/walk_ahead.hpp"

#include <algorithm>
#include <utility>

#include "history/source.hpp"

namespace seltra::history {

WalkAhead::WalkAhead(std::vector<Oid> starts, std::optional<Oid> head, std::size_t limit,
                     std::unordered_set<Oid> shallow)
    : starts_(std::move(starts)), head_(head), limit_(limit), shallow_(std::move(shallow)) {
  if (!starts_.empty()) peeling_ = starts_.front();
  const std::size_t expected = std::min<std::size_t>(limit, 1 << 20) + starts_.size() + 4096;
  met_ids_.reserve(expected);
  met_.reserve(expected);
  nodes_.reserve(expected);
}

// Mirrors the walk: every reference's object, its tags followed, unless its
// commit was met; then HEAD; then each commit taken off the queue, newest
// first, with its parents not met yet read (none for the last one the limit
// lets through).
std::optional<Oid> WalkAhead::next() {
  for (;;) {
    switch (stage_) {
      case Stage::References:
        if (start_at_ < starts_.size()) {
          if (!was_met(peeling_)) return peeling_;
          if (++start_at_ < starts_.size()) {
            peeling_ = starts_[start_at_];
            depth_ = 0;
          }
          continue;
        }
        stage_ = Stage::Head;
        if (head_ && !was_met(*head_)) return *head_;
        continue;
      case Stage::Head:
        stage_ = Stage::Walking;
        std::vector<Oid>().swap(starts_);
        continue;
      case Stage::Walking:
        for (; parent_at_ < parent_end_; ++parent_at_) {
          if (more_ && !was_met(parents_[parent_at_])) return parents_[parent_at_];
        }
        if (taken_ >= limit_ || queue_.empty()) {
          stage_ = Stage::Done;
          continue;
        }
        {
          const std::uint32_t dense = queue_.pop();
          ++taken_;
          more_ = taken_ < limit_;
          parent_at_ = nodes_[dense].parents_begin;
          parent_end_ = nodes_[dense].parents_end;
        }
        continue;
      case Stage::Done:
        return std::nullopt;
    }
  }
}

void WalkAhead::met(const Oid& id, git_object_t type, std::string_view bytes) {
  soon_ = {};
  switch (stage_) {
    case Stage::References:
      // A reference whose object can't be read is passed over, not marked:
      // the walk tries that object again when another reference names it.
      if (type == GIT_OBJECT_TAG) {
        const auto target = CommitSource::tag_target(bytes);
        if (target && depth_ < CommitSource::kMaxTagDepth) {
          peeling_ = *target;
          ++depth_;
          return;
        }
      } else if (type == GIT_OBJECT_COMMIT) {
        push(id, type, bytes);
      }
      if (++start_at_ < starts_.size()) {
        peeling_ = starts_[start_at_];
        depth_ = 0;
      }
      return;
    case Stage::Head:
    case Stage::Walking:
      push(id, type, bytes);
      if (stage_ == Stage::Walking) ++parent_at_;
      return;
    case Stage::Done:
      return;
  }
}

void WalkAhead::push(const Oid& id, git_object_t type, std::string_view bytes) {
  met_.insert(OidHash{}(id), static_cast<std::uint32_t>(met_ids_.size()));
  met_ids_.push_back(id);
  if (type != GIT_OBJECT_COMMIT || !commit_text::parse(bytes, header_)) return;
  const auto begin = static_cast<std::uint32_t>(parents_.size());
  if (!shallow_.contains(id)) {
    parents_.insert(parents_.end(), header_.parents.begin(), header_.parents.end());
    soon_ = header_.parents;
    for (const Oid& parent : header_.parents) met_.prefetch(OidHash{}(parent));
  }
  nodes_.push_back({begin, static_cast<std::uint32_t>(parents_.size())});
  queue_.push(header_.committer_time, static_cast<std::uint32_t>(nodes_.size() - 1));
}

}  // namespace seltra::history
