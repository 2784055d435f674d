#pragma once
// Reading pack entries: an entry stored whole is inflated, a delta resolved
// down its chain of bases to a whole object (or one in the cache) and up
// again. The reader has one unpacker and a thread reading ahead its own,
// each with its windows, zlib stream, scratch buffer and cache.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <vector>

#include "objects/cache.hpp"
#include "objects/inflater.hpp"
#include "objects/objects.hpp"
#include "objects/pack.hpp"
#include "objects/windows.hpp"

namespace seltra::objects {

class Reader::Unpacker {
 public:
  // Reads `packs`, which outlive it, keeping up to `cache_bytes` of objects.
  Unpacker(const std::vector<std::shared_ptr<Pack>>& packs, std::size_t cache_bytes);

  // The object `id`, whose entry is at `offset` of pack number `pack`: from
  // the cache, or resolved from the packs (and cached). Nothing for a
  // damaged entry; an error for a chain of deltas that loops or is deeper
  // than kMaxChain.
  Found<Object> object(std::uint32_t pack, std::uint64_t offset, const Oid& id);

  // The start of the object `id` at `offset` of pack `pack`: an entry stored
  // whole is inflated through `windows` only as far as `enough` asks (the
  // bytes valid until the next call), a delta resolved whole as `object`
  // resolves it. Nothing for a damaged entry or one that is no object.
  Found<Prefix> prefix(Windows& windows, std::uint32_t pack, std::uint64_t offset, const Oid& id,
                       Enough& enough);

  Cache& cache() { return cache_; }
  Windows& windows() { return windows_; }
  // Frees the buffers; the next read allocates them again.
  void release();

 private:
  // A delta on the way down a chain: where its entry and its data start,
  // and its size inflated.
  struct Link {
    std::uint64_t offset, data, size;
  };
  // Why a chain was not followed to its end.
  enum class Stop : std::uint8_t { Damaged, Loop, TooDeep };

  std::optional<Object> chain_base(std::uint32_t pack, std::uint64_t offset,
                                   std::vector<Link>& chain, Stop& stop);
  bool apply(std::uint32_t pack, const Link& link, Object& object);
  // The header of the entry at `at`, read through `windows`; nothing also
  // when it claims more bytes than the rest of the pack can inflate to.
  std::optional<EntryHeader> header(Windows& windows, std::uint32_t pack, std::uint64_t at);
  bool inflate(std::uint32_t pack, std::uint64_t at, std::uint64_t size, char* out);
  static Error refused(const Oid& id, Stop stop);

  const std::vector<std::shared_ptr<Pack>>& packs_;
  Cache cache_;
  Inflater inflater_;
  Windows windows_;
  char header_[kMostHeaderBytes];    // an entry header that crosses blocks
  std::unique_ptr<char[]> scratch_;  // one inflated delta at a time
  std::size_t scratch_size_ = 0;
  std::unique_ptr<char[]> prefix_;  // the last prefix's bytes
  std::size_t prefix_size_ = 0;
  Object held_;              // the last prefix resolved from deltas
  std::vector<Link> chain_;  // kept for its room
  std::vector<std::uint64_t> ref_targets_;
};

}  // namespace seltra::objects
