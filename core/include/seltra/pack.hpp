#pragma once
// Objects read straight from a repository's pack files. The History reads
// tens of thousands of commits but needs only the start of each (its header
// and summary); libgit2 inflates every object whole, copies it and looks it
// up through its own caches. Here a commit stored whole in a pack is inflated
// only as far as the caller asks.
//
// Only the plain case is handled: a version-2 .idx next to its .pack, an
// object stored whole. Everything else (loose objects, deltas, packs reached
// through alternates or listed only in a multi-pack-index, damaged entries)
// is reported as not read here, and the caller reads it through libgit2, so
// results never depend on this path.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/oid.hpp"

namespace seltra::pack {

// The object types of pack entries, numbered as git (and libgit2's
// git_object_t) numbers them; the two deltas name their base by offset or by
// id.
enum class Type : std::uint8_t { Commit = 1, Tree = 2, Blob = 3, Tag = 4, OfsDelta = 6, RefDelta = 7 };

// The header in front of each pack entry.
struct EntryHeader {
  Type type;
  std::uint64_t size;  // the inflated size of the object (of the delta, for deltas)
  std::size_t length;  // bytes the header takes
};

// Parses an entry header: the type in bits 4-6 of the first byte and the
// size in its low four bits and then seven bits per byte while the top bit is
// set. nullopt when `bytes` end inside it, the type is 0 or 5, or the size
// does not fit 64 bits.
std::optional<EntryHeader> entry_header(std::span<const std::uint8_t> bytes);

// A version-2 pack index over bytes that the caller keeps alive: a fan-out
// table of 256 counts, the sorted ids, their CRCs, 31-bit offsets (or, with
// the top bit set, positions in a table of 64-bit ones) and two checksums.
class Index {
 public:
  // nullopt unless `bytes` have the version-2 signature, a non-decreasing
  // fan-out and room for every table it implies.
  static std::optional<Index> parse(std::span<const std::uint8_t> bytes);

  std::uint32_t size() const { return count_; }
  // The pack offset of `id`'s entry; nullopt when the index does not list it
  // or its offset refers outside the 64-bit table.
  std::optional<std::uint64_t> find(const Oid& id) const;
  // Starts loading the parts of the index that find(id) will most likely
  // read first, so that a later find waits less for memory.
  void prefetch(const Oid& id) const;
  // The checksum of the pack file this index was written for.
  std::span<const std::uint8_t, 20> pack_checksum() const {
    return std::span<const std::uint8_t, 20>(bytes_.data() + bytes_.size() - 40, 20);
  }

 private:
  explicit Index(std::span<const std::uint8_t> bytes);
  std::uint32_t fanout(unsigned byte) const;
  // Where `id` most likely sits among the ids with its first byte, which
  // lie in [lo, hi): ids are spread evenly, so the next bytes tell.
  static std::uint32_t guess(const Oid& id, std::uint32_t lo, std::uint32_t hi);
  const std::uint8_t* id_at(std::uint32_t i) const { return bytes_.data() + 1032 + std::size_t{20} * i; }

  std::span<const std::uint8_t> bytes_;
  std::uint32_t count_ = 0;
  std::uint64_t large_count_ = 0;  // entries of the 64-bit offset table
};

// An object read from a pack: its type and the inflated bytes, all of them
// or, when `whole` is false, a prefix that the caller said was enough. The
// bytes belong to the Reader and stay valid until its next read.
struct Object {
  Type type;
  std::string_view data;
  bool whole;
};

// Tells whether a prefix of an object of type `type` already holds all the
// caller reads.
using Enough = bool (*)(Type type, std::string_view prefix);

// The packs of one object directory, for reading many objects in a row.
// Movable; used by one thread.
class Reader {
 public:
  // The packs in `objects_dir`/pack that have a version-2 .idx and a .pack
  // whose header and checksum match it. Never fails: unusable packs are left
  // out, and a directory without any gives a Reader that reads nothing.
  static Reader open(const std::filesystem::path& objects_dir);
  // A Reader without packs.
  Reader();

  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();

  std::size_t pack_count() const;

  // Reads `id` when a pack stores it whole, inflating until `enough` is true
  // of what came out or the object ends. nullopt when no pack lists it, it is
  // a delta, or anything about the entry is wrong (offset, header, zlib
  // stream, size): the caller then reads it elsewhere.
  std::optional<Object> read(const Oid& id, Enough enough);

  // Index::prefetch in the pack most likely to hold `id`: for ids that will
  // be read soon.
  void prefetch(const Oid& id) const;

 private:
  struct State;
  explicit Reader(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

}  // namespace seltra::pack
