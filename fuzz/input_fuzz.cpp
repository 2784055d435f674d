// The key decoder on arbitrary bytes: it must not crash, must decode the same
// keys however the bytes are split into reads, and must not hold more than a
// bounded unfinished sequence.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "term/input.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  // The first byte chooses where the input is cut into reads.
  const unsigned cut = data[0];
  const std::string_view bytes(reinterpret_cast<const char*>(data + 1), size - 1);

  term::Decoder whole;
  std::vector<term::Event> a;
  whole.feed(bytes, a);
  whole.flush(a);

  term::Decoder pieces;
  std::vector<term::Event> b;
  std::size_t step = 1 + cut % 7;
  for (std::size_t i = 0; i < bytes.size(); i += step) pieces.feed(bytes.substr(i, step), b);
  pieces.flush(b);

  // Input long enough to be dropped as an endless sequence may legitimately
  // differ; below that bound the split must not matter.
  if (bytes.size() < 4096 && a != b) std::abort();
  if (whole.pending() || pieces.pending()) std::abort();
  return 0;
}
