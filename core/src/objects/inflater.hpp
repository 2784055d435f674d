#pragma once
// The reader's zlib stream.

#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string_view>
#include <utility>

#include "objects/objects.hpp"

namespace seltra::objects {

// zlib decodes with its fast loop only while at least 258 bytes of output
// room are left; objects inflated into buffers with exactly their size (and
// most deltas are a few dozen bytes) went through the slow loop to the end.
inline constexpr std::size_t kInflateRoom = 258;

// One zlib stream, reset for every entry.
class Reader::Inflater {
 public:
  Inflater() { ok_ = inflateInit(&z_) == Z_OK; }
  ~Inflater() {
    if (ok_) inflateEnd(&z_);
  }
  Inflater(const Inflater&) = delete;
  Inflater& operator=(const Inflater&) = delete;

  // Inflates the stream that `next` hands out piece by piece (an empty piece:
  // there is no more) into exactly `size` bytes of `out`, which has
  // kInflateRoom bytes more (so that a stream that would go on is caught).
  template <class Next>
  bool run(Next&& next, char* out, std::uint64_t size) {
    if (!ok_ || inflateReset(&z_) != Z_OK) return false;
    std::string_view in;
    auto* next_out = reinterpret_cast<unsigned char*>(out);
    std::uint64_t left_out = size + kInflateRoom;
    for (;;) {
      if (in.empty() && (in = next()).empty()) return false;  // the stream is cut short
      const auto chunk_in = static_cast<uInt>(std::min<std::size_t>(in.size(), UINT_MAX));
      const auto chunk_out = static_cast<uInt>(std::min<std::uint64_t>(left_out, UINT_MAX));
      z_.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(in.data()));
      z_.avail_in = chunk_in;
      z_.next_out = next_out;
      z_.avail_out = chunk_out;
      const int rc = ::inflate(&z_, Z_FINISH);
      in.remove_prefix(chunk_in - z_.avail_in);
      next_out += chunk_out - z_.avail_out;
      left_out -= chunk_out - z_.avail_out;
      if (rc == Z_STREAM_END) return left_out == kInflateRoom;
      if (rc != Z_OK && rc != Z_BUF_ERROR) return false;
      if (chunk_in == z_.avail_in && chunk_out == z_.avail_out) return false;  // stuck
    }
  }

  // Inflates the stream that `next` hands out, whose object holds `size`
  // bytes, into `out` (of `capacity` bytes, grown as needed) until `enough`,
  // given each piece that comes out once and in order, is true or the stream
  // ends. The input goes in a little
  // at a time, so that inflating stops soon after the caller has enough:
  // first as much as a commit's header takes (a small commit whole), then
  // smaller steps. The bytes out and whether they are all; nullopt for a
  // damaged stream, one that holds another size or one cut short.
  template <class Next, class Enough>
  std::optional<std::pair<std::size_t, bool>> prefix(Next&& next, std::uint64_t size, Enough enough,
                                                     std::unique_ptr<char[]>& out,
                                                     std::size_t& capacity) {
    static constexpr std::size_t kFirstStep = 256, kStep = 128;
    static constexpr std::uint64_t kMaxRoom = 1 << 20;  // larger objects grow as they inflate
    if (!ok_ || inflateReset(&z_) != Z_OK || size > SIZE_MAX - kInflateRoom) return std::nullopt;
    const auto room = [&](std::size_t want, std::size_t keep) {
      if (capacity >= want) return true;
      std::unique_ptr<char[]> grown(new (std::nothrow) char[want]);
      if (!grown) return false;
      if (keep > 0) std::memcpy(grown.get(), out.get(), keep);
      out = std::move(grown);
      capacity = want;
      return true;
    };
    const std::uint64_t full = size + kInflateRoom;
    if (!room(static_cast<std::size_t>(std::min(full, kMaxRoom + kInflateRoom)), 0))
      return std::nullopt;
    std::string_view in;
    std::size_t have = 0, used = 0;
    for (;;) {
      if (in.empty() && (in = next()).empty()) return std::nullopt;
      const std::size_t step = std::min(in.size(), used == 0 ? kFirstStep : kStep);
      const std::size_t space = std::min<std::size_t>(capacity - have, UINT_MAX);
      z_.next_in = reinterpret_cast<unsigned char*>(const_cast<char*>(in.data()));
      z_.avail_in = static_cast<uInt>(step);
      z_.next_out = reinterpret_cast<unsigned char*>(out.get() + have);
      z_.avail_out = static_cast<uInt>(space);
      const int rc = ::inflate(&z_, Z_NO_FLUSH);
      const std::size_t consumed = step - z_.avail_in, produced = space - z_.avail_out;
      in.remove_prefix(consumed);
      used += consumed;
      have += produced;
      if (rc == Z_STREAM_END) {
        if (have != size) return std::nullopt;
        return std::pair{have, true};
      }
      if ((rc != Z_OK && rc != Z_BUF_ERROR) || have > size) return std::nullopt;
      if (produced > 0 && enough(std::string_view(out.get() + have - produced, produced)))
        return std::pair{have, false};
      if (consumed == 0 && produced == 0 && z_.avail_out > 0) return std::nullopt;  // stuck
      if (z_.avail_out == 0 && !room(static_cast<std::size_t>(std::min<std::uint64_t>(
                                         full, std::uint64_t{capacity} * 2)),
                                     have))
        return std::nullopt;
    }
  }

 private:
  z_stream z_{};
  bool ok_ = false;
};

}  // namespace seltra::objects
