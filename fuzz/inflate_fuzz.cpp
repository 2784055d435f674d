// seltra::inflate against zlib, on streams that are damaged or made up:
// both must come to the same outcome with the same bytes. The first byte
// chooses the input:
//   0: the rest as a zlib stream;
//   1: the rest as deflate data behind a valid zlib header;
//   2: the rest compressed by zlib (level from the second byte), then every
//      prefix of the stream and a caller that stops early.
// The second byte sets the output room.

#include <cstdint>
#include <cstdlib>
#include <string_view>
#include <vector>

#include "inflate_reference.hpp"
#include "seltra/inflate.hpp"

namespace {

using Bytes = std::vector<std::uint8_t>;
using seltra::inflate::Outcome;

void check(bool ok) {
  if (!ok) std::abort();
}

// Ours and zlib's, the same outcome and the same bytes as far as both got.
void agree(const Bytes& stream, std::size_t room) {
  Bytes out(room);
  const auto got = seltra::inflate::zlib(stream, out);
  const auto want = testsupport::zlib_reference(stream, room);
  check(got.outcome == want.outcome);
  check(got.produced <= room);
  const std::size_t common = std::min(got.produced, want.out.size());
  for (std::size_t i = 0; i < common; ++i) check(out[i] == want.out[i]);
  if (got.outcome == Outcome::End) check(got.produced == want.out.size());
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::uint8_t mode = data[0] % 3, knob = data[1];
  const Bytes rest(data + 2, data + size);
  if (mode == 0) {
    agree(rest, std::size_t{knob} * 97);
  } else if (mode == 1) {
    Bytes stream = {0x78, 0x9c};
    stream.insert(stream.end(), rest.begin(), rest.end());
    agree(stream, std::size_t{knob} * 97);
  } else {
    const Bytes z = testsupport::compressed(rest, knob % 10, knob / 10 % 5);
    Bytes out(rest.size());
    const auto whole = seltra::inflate::zlib(z, out);
    check(whole.outcome == Outcome::End && whole.produced == rest.size() && out == rest);
    for (std::size_t n = 0; n < z.size(); n += 1 + n / 8)
      check(seltra::inflate::zlib(std::span(z).first(n), out).outcome == Outcome::NeedInput);
    // A caller that has enough once it has seen the byte `knob`.
    const seltra::inflate::Stop stop{[](const void* context, std::string_view produced) {
                                       return produced.find(static_cast<char>(*static_cast<const std::uint8_t*>(context))) !=
                                              std::string_view::npos;
                                     },
                                     &knob};
    Bytes part(rest.size());
    const auto stopped = seltra::inflate::zlib(z, part, stop);
    check(stopped.outcome == Outcome::End || stopped.outcome == Outcome::Stopped);
    for (std::size_t i = 0; i < stopped.produced; ++i) check(part[i] == rest[i]);
    if (stopped.outcome == Outcome::Stopped) {
      const std::string_view seen(reinterpret_cast<const char*>(part.data()), stopped.produced);
      check(seen.find(static_cast<char>(knob)) != std::string_view::npos);
    }
  }
  return 0;
}
