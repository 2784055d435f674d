#pragma once
// What the walk keeps of the commits it meets. Every object id met, as a
// commit or only as a parent, gets a dense id, which the graph rows use; every
// commit read gets a History row, numbered in reading order, and its parents.
// A row is moved out, never copied, when the walk takes its commit.

#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <vector>

#include "base/hash_index.hpp"
#include "seltra/history.hpp"
#include "seltra/oid.hpp"
#include "seltra/result.hpp"

namespace seltra::history {

class Records {
 public:
  // Room for about `expected` commits is made up front.
  explicit Records(std::size_t expected);

  // The dense id of `id`, adding one for it when it has none.
  std::uint32_t intern(const Oid& id) { return index_.intern(id, records_); }
  const Oid& id_of(std::uint32_t dense) const { return records_[dense].id; }
  // The dense id of `id` when it has one.
  std::optional<std::uint32_t> find(const Oid& id) const { return index_.find(id, records_); }
  // Whether `dense` is known only as a parent: neither read, queued nor tried.
  bool unread(std::uint32_t dense) const { return records_[dense].row == kUnread; }
  // Whether reading `dense` as a commit failed before.
  bool unreadable(std::uint32_t dense) const { return records_[dense].row == kUnreadable; }
  // Whether `dense` is queued without a record of its parents and row yet.
  bool queued(std::uint32_t dense) const { return records_[dense].row == kQueued; }
  // Whether `dense` was read (or taken from the commit-graph): its parents
  // are known.
  bool recorded(std::uint32_t dense) const { return records_[dense].row < kQueued; }
  // The row of commit `id` when it was read already.
  std::optional<std::uint32_t> row_of(const Oid& id) const {
    const auto known = find(id);
    if (!known || records_[*known].row >= kQueued) return std::nullopt;
    return records_[*known].row;
  }
  // Marks `id` as failed, so that it is tried once only, and notes `error`.
  void mark_unreadable(const Oid& id, Error error);
  // Gives `id` a dense id for a commit queued now and recorded with `add`
  // only when it is taken: a start point that the commit-graph holds, which
  // most likely lies beyond the limit when there are many of them.
  std::uint32_t mark_queued(const Oid& id) {
    const std::uint32_t dense = intern(id);
    records_[dense].row = kQueued;
    return dense;
  }
  // How many dense ids there are.
  std::uint32_t size() const { return static_cast<std::uint32_t>(records_.size()); }

  // Records commit `id`, read, with its parents and its root tree; its row
  // holds only the id. Returns the dense id.
  std::uint32_t add(const Oid& id, std::span<const Oid> parents, const Oid& tree);
  // The row of a commit added.
  std::uint32_t row(std::uint32_t dense) const { return records_[dense].row; }
  Commit& commit(std::uint32_t row) { return commits_[row]; }
  // The parents of a commit added, while its row is not released; valid
  // until the next add.
  std::span<const Oid> parents(std::uint32_t dense) const {
    const Slot& s = slots_[records_[dense].row];
    return std::span<const Oid>(slot_parents_).subspan(s.begin, s.count);
  }

  // Gives the slot of a row moved out for good to the next commit added, so
  // that a walk that hands its rows out as it goes holds a slot per commit
  // waiting in its queue, not one per commit read. Not while keeping trees.
  void release(std::uint32_t row) {
    if (!keep_trees_) free_.push_back(row);
  }

  // Keeps the root tree of every commit added from now on, for tree.
  void keep_trees() { keep_trees_ = true; }
  // The root tree of a row added while keeping trees.
  std::optional<Oid> tree(std::uint32_t row) const {
    if (row < trees_.size()) return trees_[row];
    return std::nullopt;
  }

  // A row whose texts are not read yet (its commit came from the
  // commit-graph), and whether a row is one.
  void mark_untold(std::uint32_t row);
  bool untold(std::uint32_t row) const { return row < untold_.size() && untold_[row]; }

  // Keeps the first error met while reading commits.
  void note(Error error) {
    if (!problem_) problem_ = std::move(error);
  }
  std::optional<Error> take_problem() { return std::move(problem_); }

 private:
  static constexpr std::uint32_t kUnread = std::numeric_limits<std::uint32_t>::max();
  static constexpr std::uint32_t kUnreadable = kUnread - 1;
  static constexpr std::uint32_t kQueued = kUnread - 2;

  // One dense id. Ids that are only known as parents are never read and
  // keep `row` at kUnread; commits that could not be read or parsed get
  // kUnreadable, so that they are tried once; commits queued before they
  // are recorded, kQueued.
  struct Record {
    Oid id;
    std::uint32_t row = kUnread;  // into commits_
  };
  // The parents of the commit in a row are slot_parents_[begin, begin +
  // count). They are needed only until the commit is taken, so they go
  // with the row, and a row handed to another commit reuses their room
  // when it is big enough: a walk that releases its rows keeps the parents
  // of about the commits queued, not of every commit read.
  struct Slot {
    std::uint32_t begin = 0, count = 0, room = 0;
  };

  // Dense ids by object id. The index grows at three quarters full: it is
  // live at the load's peak of memory, and its tags keep longer probes cheap.
  class IdIndex {
    static auto same(const Oid& id, const std::vector<Record>& records) {
      return [&id, &records](std::uint32_t r) { return records[r].id == id; };
    }

   public:
    // The record index of `id`, adding a record for it when it has none.
    std::uint32_t intern(const Oid& id, std::vector<Record>& records) {
      return table_.find_or_insert(OidHash{}(id), same(id, records), [&] {
        records.emplace_back().id = id;
        return static_cast<std::uint32_t>(records.size() - 1);
      });
    }

    std::optional<std::uint32_t> find(const Oid& id, const std::vector<Record>& records) const {
      return table_.find(OidHash{}(id), same(id, records));
    }

    // Starts loading the slot where a lookup of `id` begins.
    void prefetch(const Oid& id) const { table_.prefetch(OidHash{}(id)); }

    void reserve(std::size_t count) { table_.reserve(count); }

   private:
    base::HashIndex<3, 4> table_;
  };

  std::vector<Record> records_;
  IdIndex index_;
  Rows commits_;             // in reading order
  std::vector<Slot> slots_;  // per row
  std::vector<Oid> slot_parents_;
  bool keep_trees_ = false;
  std::vector<Oid> trees_;           // with keep_trees_, per row
  std::vector<bool> untold_;         // per row
  std::vector<std::uint32_t> free_;  // released rows
  std::optional<Error> problem_;
};

}  // namespace seltra::history
