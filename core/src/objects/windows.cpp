#include "objects/windows.hpp"

#include <algorithm>
#include <cstring>

namespace seltra::objects {

Reader::Windows::Windows(const std::vector<std::unique_ptr<Pack>>& packs)
    : packs_(packs), blocks_(kBlocks) {
  by_key_.reserve(kBlocks);
}

void Reader::Windows::release() {
  bytes_.reset();
  for (std::uint32_t b = 0; b < kBlocks; ++b) {
    if (blocks_[b].used != 0) by_key_.erase(spread(blocks_[b].key), b);
    blocks_[b] = Block{};
  }
}

std::string_view Reader::Windows::get(std::uint32_t index, std::uint64_t at) {
  const Pack& pack = *packs_[index];
  if (at >= pack.entries) return {};
  const std::uint64_t number = at / kBlockBytes, offset = at % kBlockBytes;
  const std::uint64_t k = key(index, number);
  const auto found = by_key_.find(spread(k), [&](std::uint32_t b) { return blocks_[b].key == k; });
  std::uint32_t b;
  if (found) {
    b = *found;
  } else {
    b = 0;
    for (std::uint32_t i = 1; i < kBlocks; ++i)
      if (blocks_[i].used < blocks_[b].used) b = i;
    Block& block = blocks_[b];
    if (block.used != 0) by_key_.erase(spread(block.key), b);
    block.used = 0;
    if (!bytes_) bytes_.reset(new char[kBlocks * kBlockBytes]);
    const std::uint64_t start = number * kBlockBytes;
    const auto size =
        static_cast<std::size_t>(std::min<std::uint64_t>(kBlockBytes, pack.entries - start));
    ++reads_;
    if (!pack.data.read(start, size, reinterpret_cast<unsigned char*>(&bytes_[b * kBlockBytes])))
      return {};
    block.key = k;
    block.size = size;
    by_key_.insert(spread(k), b);
  }
  Block& block = blocks_[b];
  block.used = ++clock_;
  return {&bytes_[b * kBlockBytes + offset], static_cast<std::size_t>(block.size - offset)};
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
