#pragma once
// An open-addressing hash index: 32-bit values, usually indices into the
// caller's own storage (which holds the keys), found by a 64-bit hash of
// their key. The caller passes the hash and says which value holds the key
// it wants; the index never sees a key.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <type_traits>
#include <vector>

namespace seltra::base {

// How a slot is laid out.
enum class Slots : std::uint8_t {
  // 8 bytes: the value and the high 32 bits of its hash (its tag). The tag
  // filters the comparisons, so a search reads the caller's keys only on a
  // likely match, and the table can grow and erase from the tags alone.
  Tagged,
  // 4 bytes: the value alone, half the memory of Tagged, for a caller that
  // knows its number of values up front: it reserves room for all of them
  // while the table is empty and never erases (the table could not rehash
  // or shift entries without their hashes). Every probe compares a key.
  Compact,
};

// Linear probing over a power-of-two number of slots; the high 32 bits of the
// hash pick the home slot, so they must be well spread. Erasing (Tagged only)
// shifts the entries after the hole back into it: no tombstones. A Tagged
// table doubles once an insert would fill more than kFullNum/kFullDen of it;
// each caller picks its trade between memory and probe length.
template <unsigned kFullNum, unsigned kFullDen, Slots kSlots = Slots::Tagged>
class HashIndex {
  static_assert(0 < kFullNum && kFullNum < kFullDen);
  static constexpr bool kTagged = kSlots == Slots::Tagged;

 public:
  // The value inserted under `hash` for which `same(value)` is true.
  template <class Same>
  std::optional<std::uint32_t> find(std::uint64_t hash, Same&& same) const {
    if (slots_.empty()) return std::nullopt;
    const std::uint32_t tag = tag_of(hash);
    for (std::size_t at = tag & mask_;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.stored == 0) return std::nullopt;
      if (matches(slot, tag) && same(slot.stored - 1)) return slot.stored - 1;
    }
  }

  // What find gives; when it finds nothing, `make()`'s value, inserted under
  // `hash`. One search either way.
  template <class Same, class Make>
  std::uint32_t find_or_insert(std::uint64_t hash, Same&& same, Make&& make) {
    make_room_for_one_more();
    const std::uint32_t tag = tag_of(hash);
    std::size_t at = tag & mask_;
    for (;; at = (at + 1) & mask_) {
      const Slot& slot = slots_[at];
      if (slot.stored == 0) break;
      if (matches(slot, tag) && same(slot.stored - 1)) return slot.stored - 1;
    }
    const std::uint32_t value = make();
    slots_[at] = make_slot(tag, value);
    ++count_;
    return value;
  }

  // Adds `value` (at most 2^32 - 2) under `hash`; the caller knows that its
  // key is not in the index yet.
  void insert(std::uint64_t hash, std::uint32_t value) {
    make_room_for_one_more();
    const std::uint32_t tag = tag_of(hash);
    std::size_t at = tag & mask_;
    while (slots_[at].stored != 0) at = (at + 1) & mask_;
    slots_[at] = make_slot(tag, value);
    ++count_;
  }

  // Removes `value`, which was inserted under `hash` and is still there.
  void erase(std::uint64_t hash, std::uint32_t value) requires(kTagged) {
    std::size_t hole = tag_of(hash) & mask_;
    while (slots_[hole].stored != value + 1) hole = (hole + 1) & mask_;
    for (std::size_t j = (hole + 1) & mask_; slots_[j].stored != 0; j = (j + 1) & mask_) {
      const std::size_t home = slots_[j].tag & mask_;
      // Entry j may move back into the hole unless its home lies in (hole, j].
      const bool stays = hole <= j ? (home > hole && home <= j) : (home > hole || home <= j);
      if (stays) continue;
      slots_[hole] = slots_[j];
      hole = j;
    }
    slots_[hole] = Slot{};
    --count_;
  }

  // Makes room for `count` values in all, so that reaching it does not grow.
  // A Compact table must still be empty.
  void reserve(std::size_t count) {
    std::size_t size = slots_.empty() ? kMinSlots : slots_.size();
    while (size * kFullNum < count * kFullDen) size *= 2;
    if (size != slots_.size()) rehash(size);
  }

  // Starts loading the slot where a search for `hash` begins.
  void prefetch(std::uint64_t hash) const {
    if (!slots_.empty()) __builtin_prefetch(&slots_[tag_of(hash) & mask_]);
  }

  std::size_t size() const { return count_; }

 private:
  static constexpr std::size_t kMinSlots = 16;

  struct TaggedSlot {
    std::uint32_t tag = 0;
    std::uint32_t stored = 0;  // value + 1; 0 when the slot is free
  };
  struct CompactSlot {
    std::uint32_t stored = 0;
  };
  using Slot = std::conditional_t<kTagged, TaggedSlot, CompactSlot>;

  static std::uint32_t tag_of(std::uint64_t hash) { return static_cast<std::uint32_t>(hash >> 32); }

  static Slot make_slot([[maybe_unused]] std::uint32_t tag, std::uint32_t value) {
    if constexpr (kTagged)
      return Slot{tag, value + 1};
    else
      return Slot{value + 1};
  }

  static bool matches([[maybe_unused]] const Slot& slot, [[maybe_unused]] std::uint32_t tag) {
    if constexpr (kTagged)
      return slot.tag == tag;
    else
      return true;
  }

  void make_room_for_one_more() {
    if ((count_ + 1) * kFullDen <= slots_.size() * kFullNum) return;
    if constexpr (kTagged) {
      rehash(slots_.empty() ? kMinSlots : 2 * slots_.size());
    } else {
      // A Compact table can only be sized while empty; running out of room
      // is the caller's broken promise, and probing a full table would never end.
      if (count_ + 1 >= slots_.size()) __builtin_trap();
    }
  }

  void rehash(std::size_t size) {
    std::vector<Slot> old(size);
    old.swap(slots_);
    mask_ = slots_.size() - 1;
    if constexpr (kTagged) {
      for (const TaggedSlot& s : old) {
        if (s.stored == 0) continue;
        std::size_t at = s.tag & mask_;
        while (slots_[at].stored != 0) at = (at + 1) & mask_;
        slots_[at] = s;
      }
    } else {
      if (count_ != 0) __builtin_trap();  // see Slots::Compact
    }
  }

  std::vector<Slot> slots_;
  std::size_t mask_ = 0;
  std::size_t count_ = 0;
};

}  // namespace seltra::base
