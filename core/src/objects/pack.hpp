#pragma once
// The reader's packs: one pack file, read in pieces through the reader's
// windows (its descriptor kept within the budget of PackFiles), and its
// version 2 index, mapped whole.

#include <cstdint>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "objects/files.hpp"
#include "objects/mapping.hpp"
#include "objects/objects.hpp"

namespace seltra::objects {

// One pack and its version 2 index. `entries` ends where the pack's trailing
// checksum starts.
struct Reader::Pack {
  std::string name;  // the index's file name
  Mapping index;
  std::shared_ptr<PackFiles> files;  // where the pack file is read
  std::uint32_t file = 0;            // its number there
  std::uint32_t count = 0;
  const unsigned char* fanout = nullptr;   // 256 big-endian counts
  const unsigned char* ids = nullptr;      // count sorted ids
  const unsigned char* offsets = nullptr;  // count big-endian 32-bit offsets
  const unsigned char* large = nullptr;    // 64-bit offsets
  std::size_t large_count = 0;
  std::uint64_t entries = 0;

  // Checks the index against the pack as libgit2 does: versions, sizes, the
  // object count, and the pack's checksum recorded in the index. The pack
  // file goes to `files`.
  static std::unique_ptr<Pack> open(const std::string& dir, const std::string& name,
                                    std::shared_ptr<PackFiles> files) {
    auto p = std::make_unique<Pack>();
    p->name = name;
    auto index = Mapping::open(dir + "/" + name);
    std::string data_path = dir + "/" + name.substr(0, name.size() - 4) + ".pack";
    auto data = File::open(data_path);
    if (!index || !data) return nullptr;
    const unsigned char* x = index->data();
    const std::size_t xs = index->size();
    const std::uint64_t ds = data->size();
    unsigned char head[12], sum[kIdSize];
    if (xs < 8 + 1024 + 2 * kIdSize || std::memcmp(x, "\377tOc", 4) != 0 || be32(x + 4) != 2)
      return nullptr;
    if (ds < 12 + kIdSize || !data->read(0, sizeof head, head) ||
        !data->read(ds - kIdSize, kIdSize, sum) || std::memcmp(head, "PACK", 4) != 0)
      return nullptr;
    const std::uint32_t version = be32(head + 4);
    if (version != 2 && version != 3) return nullptr;
    p->fanout = x + 8;
    if (!fanout_sorted(p->fanout)) return nullptr;
    p->count = be32(p->fanout + 4 * 255);
    const std::size_t n = p->count;
    const std::size_t fixed = 8 + 1024 + n * (kIdSize + 4 + 4) + 2 * kIdSize;
    if (xs < fixed || (xs - fixed) % 8 != 0 || be32(head + 8) != p->count) return nullptr;
    if (std::memcmp(sum, x + xs - 2 * kIdSize, kIdSize) != 0) return nullptr;
    p->ids = x + 8 + 1024;
    p->offsets = p->ids + n * (kIdSize + 4);  // past the ids and their checksums
    p->large = p->offsets + 4 * n;
    p->large_count = (xs - fixed) / 8;
    p->entries = ds - kIdSize;
    p->index = std::move(*index);
    p->file = files->add(std::move(data_path), std::move(*data));
    p->files = std::move(files);
    return p;
  }

  // Reads `bytes` bytes of the pack file from `offset`; false unless all of
  // them could be read.
  bool read(std::uint64_t offset, std::size_t bytes, unsigned char* out) const {
    return files->read(file, offset, bytes, out);
  }

  // The offset of the entry with this id; nullopt when it isn't here or the
  // index points outside the pack. The search guesses from the id where it
  // sits (find_sorted_id): 3.7 probes on average in an index of 743 922 ids,
  // against 10.6 for halving.
  std::optional<std::uint64_t> find(const unsigned char* id) const {
    const auto i = find_sorted_id(fanout, ids, id);
    if (!i) return std::nullopt;
    return offset_of(*i);
  }

  // Starts loading the id and the offset that find() most likely reaches,
  // where the id's next bytes place it among the ids of its first byte.
  void prefetch(const unsigned char* id) const {
    const auto [lo, hi] = fanout_range(fanout, id[0]);
    if (lo >= hi) return;
    const double share = static_cast<double>(be64(id + 1)) / 18446744073709551616.0;
    const auto guess =
        std::min(hi - 1, lo + static_cast<std::uint32_t>(share * static_cast<double>(hi - lo)));
    __builtin_prefetch(at(guess));
    __builtin_prefetch(offsets + 4 * std::size_t{guess});
  }

  const unsigned char* at(std::uint32_t i) const { return ids + std::size_t{i} * kIdSize; }

  std::optional<std::uint64_t> offset_of(std::uint32_t i) const {
    const std::uint32_t small = be32(offsets + 4 * std::size_t{i});
    std::uint64_t offset = small;
    if (small & 0x80000000u) {
      const std::size_t k = small & 0x7fffffffu;
      if (k >= large_count) return std::nullopt;
      offset = be64(large + 8 * k);
    }
    if (offset < 12 || offset >= entries) return std::nullopt;
    return offset;
  }
};

}  // namespace seltra::objects
