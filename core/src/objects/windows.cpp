/*
 * Serves pack bytes from a few blocks that share one buffer, allocated on the first read. A
 * position splits into a block number and an offset, and a block not held is read over the least
 * recently used one. Runs that cross blocks are copied out piece by piece.
 */
#include "objects/windows.hpp"

#include <algorithm>
#include <cstring>

namespace seltra::objects {

Reader::Windows::Windows(const std::vector<std::shared_ptr<Pack>>& packs, std::size_t block_bytes)
    : packs_(packs), block_bytes_(block_bytes) {}

void Reader::Windows::release() {
  bytes_.reset();
  // Cleared along with the buffer: a block still marked used would be found and its bytes taken
  // from freed memory.
  blocks_ = {};
}

std::string_view Reader::Windows::get(std::uint32_t index, std::uint64_t at) {
  const Pack& pack = *packs_[index];
  if (at >= pack.entries) return {};
  // With blocks of 16384 bytes, position 40000 is offset 7232 in block 2.
  const std::uint64_t number = at / block_bytes_, offset = at % block_bytes_;
  const std::uint64_t k = key(index, number);
  // Most reads go on in the block the last one used; else one pass finds
  // the block or, failing that, the least recently used.
  std::size_t b = last_;
  bool found = blocks_[b].used != 0 && blocks_[b].key == k;
  for (std::size_t i = 0; i < kBlocks && !found; ++i) {
    found = blocks_[i].used != 0 && blocks_[i].key == k;
    // Empty blocks have `used` 0, so they are filled before any held block is replaced.
    if (found || blocks_[i].used < blocks_[b].used) b = i;
  }
  Block& block = blocks_[b];
  if (!found) {
    // Marked empty before the read, which may fail after overwriting the old bytes; the old key
    // must not find them.
    block.used = 0;
    if (!bytes_) bytes_.reset(new char[kBlocks * block_bytes_]);
    const std::uint64_t start = number * block_bytes_;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(block_bytes_, pack.entries - start));
    if (!pack.read(start, size, reinterpret_cast<unsigned char*>(&bytes_[b * block_bytes_])))
      return {};
    block.key = k;
    block.size = size;
  }
  block.used = ++clock_;
  last_ = b;
  return {&bytes_[b * block_bytes_ + offset], static_cast<std::size_t>(block.size - offset)};
}

std::size_t Reader::Windows::copy(std::uint32_t pack, std::uint64_t at, std::size_t count,
                                  char* out) {
  std::size_t done = 0;
  while (done < count) {
    const std::string_view piece = get(pack, at + done);
    if (piece.empty()) break;
    const std::size_t n = std::min(piece.size(), count - done);
    std::memcpy(out + done, piece.data(), n);
    done += n;
  }
  return done;
}

}  // namespace seltra::objects
