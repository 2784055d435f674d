#pragma once
// The files the object readers use: pack indexes and the commit-graph are
// mapped whole, pack files are read in pieces. Their numbers are big-endian.

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/fd.hpp"

namespace seltra::objects {

// The bytes of an object id, as the packs, their indexes and the
// commit-graph store it.
inline constexpr std::size_t kIdSize = 20;

inline std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

inline std::uint64_t be64(const unsigned char* p) {
  return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

// A table of 256 big-endian counts, the ith of the ids whose first byte is
// at most i, in front of a sorted table of ids (pack indexes, the
// commit-graph). True when the counts never go down.
inline bool fanout_sorted(const unsigned char* fanout) {
  for (int b = 1; b < 256; ++b)
    if (be32(fanout + 4 * b) < be32(fanout + 4 * (b - 1))) return false;
  return true;
}

// The positions [first, second) of the ids that begin with `byte`.
inline std::pair<std::uint32_t, std::uint32_t> fanout_range(const unsigned char* fanout,
                                                            unsigned char byte) {
  return {byte == 0 ? 0 : be32(fanout + 4 * (byte - 1)), be32(fanout + 4 * byte)};
}

// The position of `id` in `ids`, a table of sorted ids behind `fanout`;
// nullopt when it isn't there. Ids are uniformly spread, so the search
// guesses where in its range the id would sit from its next 8 bytes, which
// lands within a few entries of it (each probe is likely a cache miss, and
// halving takes about 17 of them in a table of 100 000 ids). After six
// guesses it halves, so a table made to defeat the guesses costs six probes
// more than halving would.
inline std::optional<std::uint32_t> find_sorted_id(const unsigned char* fanout,
                                                   const unsigned char* ids,
                                                   const unsigned char* id) {
  const auto at = [ids](std::uint32_t i) { return ids + std::size_t{i} * kIdSize; };
  auto [lo, hi] = fanout_range(fanout, id[0]);
  const std::uint64_t key = be64(id + 1);
  for (int guesses = 6; lo < hi;) {
    std::uint32_t mid = lo + (hi - lo) / 2;
    if (guesses > 0 && hi - lo > 8) {
      --guesses;
      const std::uint64_t first = be64(at(lo) + 1), last = be64(at(hi - 1) + 1);
      if (key <= first) {
        mid = lo;
      } else if (key >= last) {
        mid = hi - 1;
      } else {
        const double share = static_cast<double>(key - first) / static_cast<double>(last - first);
        mid = lo + static_cast<std::uint32_t>(share * (hi - 1 - lo));
      }
    }
    const int c = std::memcmp(at(mid), id, kIdSize);
    if (c < 0) {
      lo = mid + 1;
    } else if (c > 0) {
      hi = mid;
    } else {
      return mid;
    }
  }
  return std::nullopt;
}

// A file mapped read-only, whole; unmapped when the owner goes.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)),
        size_(std::exchange(o.size_, 0)),
        copied_(std::exchange(o.copied_, false)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    std::swap(copied_, o.copied_);
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  // nullopt when the file can't be opened, isn't a regular file, is empty or
  // can't be mapped.
  static std::optional<Mapping> open(const std::string& path);
  // `bytes` copied to memory of its own, not mapped: for fuzzing, where a
  // read past the end must be seen.
  static Mapping copy(std::string_view bytes);

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Drops the pages from this mapping; they map again, unchanged, when
  // touched.
  void forget() const;

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
  bool copied_ = false;  // from copy: freed, not unmapped
};

// A file open for reading at any offset; closed when the owner goes.
class File {
 public:
  // nullopt when the file can't be opened or isn't a regular file.
  static std::optional<File> open(const std::string& path);

  std::uint64_t size() const { return size_; }

  // Reads `count` bytes from `offset` into `out`; false unless all of them
  // could be read.
  bool read(std::uint64_t offset, std::size_t count, unsigned char* out) const;

 private:
  base::Fd fd_;
  std::uint64_t size_ = 0;
};

}  // namespace seltra::objects
