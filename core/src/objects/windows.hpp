#pragma once
// The reader's windows on its packs: blocks of the pack files read into
// buffers of the reader's own, the least recently used replaced first.
//
// The packs used to be mapped whole. On a virtualised machine a page fault
// on a mapped file costs tens of microseconds (the kernel maps 64 KiB around
// each one), while a read of a block costs two or three; and the pages a
// mapping touched stayed resident until they were dropped, after which the
// next touch paid for the fault again. Walks read their objects spread over
// a few megabytes at a time (the commits of many branches, the trees of
// consecutive commits), which 32 blocks of 16 KiB mostly hold.

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string_view>
#include <vector>

#include "objects/objects.hpp"
#include "objects/pack.hpp"

namespace seltra::objects {

// The windows' block size and how many blocks they keep.
inline constexpr std::size_t kBlockBytes = std::size_t{16} << 10;
inline constexpr std::size_t kBlocks = 32;

class Reader::Windows {
 public:
  // Windows on the reader's `packs`, which outlive them, in blocks of
  // `block_bytes`.
  explicit Windows(const std::vector<std::shared_ptr<Pack>>& packs,
                   std::size_t block_bytes = kBlockBytes);

  // The bytes of pack number `pack` from `at` to the end of the block that
  // holds it, or of the pack's entries. Empty when `at` lies outside the
  // entries or the file can't be read. Valid until the next call.
  std::string_view get(std::uint32_t pack, std::uint64_t at);

  // Copies the `count` bytes from `at` into `out`, across blocks; fewer when
  // the entries end first or a read fails. The number copied.
  std::size_t copy(std::uint32_t pack, std::uint64_t at, std::size_t count, char* out);

  // Frees the blocks; the next read allocates them again.
  void release();

 private:
  struct Block {
    std::uint64_t key = 0;   // pack and block number, see key()
    std::uint64_t used = 0;  // when last used; 0 while empty
    std::size_t size = 0;
  };

  static std::uint64_t key(std::uint32_t index, std::uint64_t number) {
    return std::uint64_t{index} << 48 ^ number;
  }

  const std::vector<std::shared_ptr<Pack>>& packs_;
  std::array<Block, kBlocks> blocks_{};
  std::size_t block_bytes_;
  std::unique_ptr<char[]> bytes_;  // kBlocks blocks of block_bytes_, once one is read
  std::uint64_t clock_ = 0;
  std::size_t last_ = 0;  // the block the last read used
};

// Hands out the bytes of a pack from a place on, a block at a time, for the
// inflater; an empty piece: nothing more can be read.
class Reader::Stream {
 public:
  Stream(Windows& windows, std::uint32_t pack, std::uint64_t at)
      : windows_(windows), pack_(pack), at_(at) {}

  std::string_view operator()() {
    const std::string_view piece = windows_.get(pack_, at_);
    at_ += piece.size();
    return piece;
  }

 private:
  Windows& windows_;
  std::uint32_t pack_;
  std::uint64_t at_;
};

}  // namespace seltra::objects
