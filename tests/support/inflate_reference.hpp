#pragma once
// zlib itself, as the reference that seltra::inflate must agree with: a
// compressor for test streams and an inflater that reports its outcome in
// the same terms. Header-only, for the tests and the fuzz targets.

#include <zlib.h>

#include <cstdint>
#include <span>
#include <vector>

#include "seltra/inflate.hpp"

namespace testsupport {

// `data` as a zlib stream made with the given level and strategy.
inline std::vector<std::uint8_t> compressed(const std::vector<std::uint8_t>& data, int level, int strategy) {
  z_stream s{};
  deflateInit2(&s, level, Z_DEFLATED, 15, 8, strategy);
  std::vector<std::uint8_t> out(deflateBound(&s, data.size()) + 16);
  s.next_in = const_cast<Bytef*>(data.data());
  s.avail_in = static_cast<uInt>(data.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  deflate(&s, Z_FINISH);
  out.resize(s.total_out);
  deflateEnd(&s);
  return out;
}

struct ReferenceResult {
  seltra::inflate::Outcome outcome;
  std::vector<std::uint8_t> out;  // at most `room` bytes
};

// What zlib makes of `in` with `room` bytes of output, without checking the
// Adler-32 trailer: End, Bad (a data error or a dictionary asked for), Full
// (more output than `room`) or NeedInput.
inline ReferenceResult zlib_reference(std::span<const std::uint8_t> in, std::size_t room) {
  using seltra::inflate::Outcome;
  z_stream s{};
  inflateInit(&s);
  inflateValidate(&s, 0);
  std::vector<std::uint8_t> out(room + 1);
  s.next_in = const_cast<Bytef*>(in.data());
  s.avail_in = static_cast<uInt>(in.size());
  s.next_out = out.data();
  s.avail_out = static_cast<uInt>(out.size());
  const int rc = inflate(&s, Z_NO_FLUSH);
  Outcome outcome = Outcome::NeedInput;
  if (s.total_out > room) outcome = Outcome::Full;
  else if (rc == Z_STREAM_END) outcome = Outcome::End;
  else if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT) outcome = Outcome::Bad;
  out.resize(s.total_out > room ? room : s.total_out);
  inflateEnd(&s);
  return {outcome, out};
}

}  // namespace testsupport
