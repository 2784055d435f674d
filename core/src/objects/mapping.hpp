#pragma once
// Files the object readers map whole: the packs, their indexes and the
// commit-graph. Their numbers are big-endian.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>

namespace seltra::objects {

inline std::uint32_t be32(const unsigned char* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 |
         std::uint32_t{p[3]};
}

inline std::uint64_t be64(const unsigned char* p) {
  return std::uint64_t{be32(p)} << 32 | be32(p + 4);
}

// A file mapped read-only, whole; unmapped when the owner goes.
class Mapping {
 public:
  Mapping() = default;
  Mapping(Mapping&& o) noexcept
      : data_(std::exchange(o.data_, nullptr)), size_(std::exchange(o.size_, 0)) {}
  Mapping& operator=(Mapping&& o) noexcept {
    std::swap(data_, o.data_);
    std::swap(size_, o.size_);
    return *this;
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  ~Mapping();

  // nullopt when the file can't be opened, isn't a regular file, is empty or
  // can't be mapped.
  static std::optional<Mapping> open(const std::string& path);

  const unsigned char* data() const { return data_; }
  std::size_t size() const { return size_; }

  // Drops the pages from this mapping; they map again, unchanged, when
  // touched.
  void forget() const;

 private:
  const unsigned char* data_ = nullptr;
  std::size_t size_ = 0;
};

}  // namespace seltra::objects
