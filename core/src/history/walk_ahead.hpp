#pragma once
// The walk that the reading thread runs ahead of the real one: the same
// commits in the same order, from what the objects say alone. It keeps no
// rows, labels or texts, only what orders the reads: which commits were met,
// their parents and committer times.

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

class WalkAhead final : public objects::Plan {
 public:
  // The walk from `starts`, the references' objects in the order they are
  // added, then `head`, taking at most `limit` commits; commits in
  // `shallow` have no parents.
  WalkAhead(std::vector<Oid> starts, std::optional<Oid> head, std::size_t limit,
            std::unordered_set<Oid> shallow);

  std::optional<Oid> next() override;
  void met(const Oid& id, git_object_t type, std::string_view bytes) override;
  std::span<const Oid> soon() const override { return soon_; }
  bool scattered() const override { return stage_ == Stage::References; }

 private:
  enum class Stage : std::uint8_t { References, Head, Walking, Done };

  // Queues a commit read, or notes it as unreadable.
  void push(const Oid& id, git_object_t type, std::string_view bytes);

  std::vector<Oid> starts_;
  std::optional<Oid> head_;
  std::size_t limit_;
  std::unordered_set<Oid> shallow_;

  Stage stage_ = Stage::References;
  std::size_t start_at_ = 0;  // the reference being added
  Oid peeling_;               // where its tags have led so far
  int depth_ = 0;
  // Commits read or found unreadable, by their place in met_ids_.
  bool was_met(const Oid& id) const {
    return met_.find(OidHash{}(id), [this, &id](std::uint32_t i) { return met_ids_[i] == id; })
        .has_value();
  }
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
