#pragma once
// The reader's cache of objects, least recently used first out.

#include <cstdint>
#include <optional>
#include <vector>

#include "base/hash_index.hpp"
#include "objects/objects.hpp"

namespace seltra::objects {

// Objects by (pack, offset) and, those asked for by id, by id too; the
// least recently used go first once their bytes pass the limit. The slots
// sit in one vector, linked into the recency list by index, and two
// open-addressing tables map keys to them: a read is a probe or two, and
// keeping an object allocates nothing once the vectors have grown.
class Reader::Cache {
 public:
  explicit Cache(std::size_t limit) : limit_(limit) {}

  const Object* find(std::uint32_t pack, std::uint64_t offset) {
    const auto s = find_key(key(pack, offset));
    return s ? use(*s) : nullptr;
  }
  // An object asked for by this id before; saves the search in the index.
  const Object* find(const Oid& id) {
    const auto s = by_id_.find(OidHash{}(id), [&](std::uint32_t i) { return slots_[i].id == id; });
    return s ? use(*s) : nullptr;
  }

  // Sets the limit; returns the one before.
  std::size_t limit(std::size_t bytes) {
    const std::size_t before = limit_;
    limit_ = bytes;
    while (used_ > limit_) drop(tail_);
    return before;
  }

  // Keeps `object` as the entry at `offset` and, given `id`, as that object.
  void put(std::uint32_t pack, std::uint64_t offset, const Object& object,
           const Oid* id = nullptr) {
    // One large object would push out everything else.
    if (object.bytes.size() > limit_ / 8) return;
    const std::uint64_t k = key(pack, offset);
    std::uint32_t s;
    if (const auto known = find_key(k)) {
      s = *known;
    } else {
      s = take_slot();
      Slot& slot = slots_[s];
      slot.key = k;
      slot.object = object;
      slot.has_id = false;
      by_offset_.insert(spread(k), s);
      link_front(s);
      used_ += object.bytes.size();
    }
    if (id && !slots_[s].has_id) {
      slots_[s].id = *id;
      slots_[s].has_id = true;
      by_id_.insert(OidHash{}(*id), s);
    }
    while (used_ > limit_) drop(tail_);
  }

 private:
  static constexpr std::uint32_t kNil = 0xffffffff;

  struct Slot {
    std::uint64_t key = 0;
    Object object;
    Oid id;
    bool has_id = false;
    std::uint32_t prev = kNil, next = kNil;
  };

  // Slot numbers by key and by id, at most half full.
  using Table = base::HashIndex<1, 2>;

  std::optional<std::uint32_t> find_key(std::uint64_t k) const {
    return by_offset_.find(spread(k), [&](std::uint32_t i) { return slots_[i].key == k; });
  }

  static std::uint64_t key(std::uint32_t pack, std::uint64_t offset) {
    return std::uint64_t{pack} << 48 ^ offset;
  }
  // Offsets are not spread evenly; a multiplication and its high bits are.
  static std::uint64_t spread(std::uint64_t k) {
    const std::uint64_t h = k * 0x9E3779B97F4A7C15ULL;
    return h ^ (h >> 29);
  }

  std::uint32_t take_slot() {
    if (!free_.empty()) {
      const std::uint32_t s = free_.back();
      free_.pop_back();
      return s;
    }
    slots_.emplace_back();
    return static_cast<std::uint32_t>(slots_.size() - 1);
  }
  void unlink(std::uint32_t s) {
    Slot& slot = slots_[s];
    (slot.prev == kNil ? head_ : slots_[slot.prev].next) = slot.next;
    (slot.next == kNil ? tail_ : slots_[slot.next].prev) = slot.prev;
  }
  void link_front(std::uint32_t s) {
    slots_[s].prev = kNil;
    slots_[s].next = head_;
    (head_ == kNil ? tail_ : slots_[head_].prev) = s;
    head_ = s;
  }
  const Object* use(std::uint32_t s) {
    if (head_ != s) {
      unlink(s);
      link_front(s);
    }
    return &slots_[s].object;
  }
  void drop(std::uint32_t s) {
    Slot& slot = slots_[s];
    unlink(s);
    by_offset_.erase(spread(slot.key), s);
    if (slot.has_id) by_id_.erase(OidHash{}(slot.id), s);
    used_ -= slot.object.bytes.size();
    slot.object = Object{};
    free_.push_back(s);
  }

  std::size_t limit_, used_ = 0;
  std::vector<Slot> slots_;
  std::vector<std::uint32_t> free_;
  std::uint32_t head_ = kNil, tail_ = kNil;  // most and least recently used
  Table by_offset_, by_id_;
};

}  // namespace seltra::objects
