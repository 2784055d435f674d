#pragma once
// The walk that the reading thread runs ahead of the real one: the same
// commits in the same order, from what the objects say alone. It keeps no
// rows, labels or texts, only what orders the reads: which commits were met,
// their parents and committer times. It starts where the walk's start points
// left the real one (its queue and the commits read), once the caller has
// read them.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "base/hash_index.hpp"
#include "commit_text/commit_text.hpp"
#include "history/queue.hpp"
#include "objects/read_ahead.hpp"
#include "seltra/oid.hpp"

namespace seltra::history {

// What the real walk holds once its start points are read: every commit it
// read or found unreadable, and its queue, in the order the commits were
// queued.
struct WalkStart {
  struct Queued {
    Oid id;
    std::int64_t time = 0;
    std::uint32_t parents_begin = 0, parents_end = 0;  // in `parents`
  };
  std::vector<Oid> met;
  std::vector<Queued> queued;
  std::vector<Oid> parents;
};

class WalkAhead final : public objects::Plan {
 public:
  // The walk taking at most `limit` commits; commits in `shallow` have no
  // parents, those in `first_parent_only` their first one only.
  WalkAhead(std::size_t limit, std::unordered_set<Oid> shallow,
            std::unordered_set<Oid> first_parent_only);

  // Where the walk starts: given by the caller before the reading thread is
  // told to begin, then the thread's.
  void start_from(WalkStart start) { start_ = std::move(start); }

  void begin() override;
  std::optional<Oid> next() override;
  void met(const Oid& id, git_object_t type, std::string_view bytes) override;
  std::span<const Oid> soon() const override { return soon_; }

 private:
  // Notes a commit read, or found unreadable; queues it with its parents.
  void note(const Oid& id);
  void queue(const Oid& id, std::span<const Oid> parents, std::int64_t time);
  bool was_met(const Oid& id) const {
    return met_.find(OidHash{}(id), [this, &id](std::uint32_t i) { return met_ids_[i] == id; })
        .has_value();
  }

  std::size_t limit_;
  std::unordered_set<Oid> shallow_;
  std::unordered_set<Oid> first_parent_only_;
  WalkStart start_;

  bool done_ = false;
  // Commits read or found unreadable, by their place in met_ids_.
  std::vector<Oid> met_ids_;
  base::HashIndex<3, 4> met_;
  std::span<const Oid> soon_;
  struct Node {
    std::uint32_t parents_begin, parents_end;
  };
  std::vector<Node> nodes_;  // by the queue's dense ids
  std::vector<Oid> parents_;
  Queue queue_;
  std::size_t taken_ = 0;
  std::uint32_t parent_at_ = 0, parent_end_ = 0;  // of the commit taken last
  bool more_ = false;                             // whether its parents are read
  commit_text::Header header_;
};

}  // namespace seltra::history
