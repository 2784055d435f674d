#pragma once
// Inflating small zlib streams in one piece of memory, as pack files store
// objects. Each commit of a pack is its own stream of a few hundred bytes,
// nearly always one block with its own Huffman codes; zlib builds large
// decoding tables for each and dominated the History's load. This decoder
// builds small ones, decodes straight from the input, and stops as soon as
// the caller has what it needs.
//
// It is exact: for any input it either gives the bytes zlib gives or says
// why not. Like zlib with inflateValidate(0) it does not check the Adler-32
// trailer; it does not support preset dictionaries.

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace seltra::inflate {

enum class Outcome {
  End,        // the stream ended; all of its output is there
  Stopped,    // the caller's `stop` said that the output so far is enough
  NeedInput,  // the input ended before the stream did
  Full,       // the stream has more output than `out` holds
  Bad,        // not a valid zlib stream (zlib reports a data error)
};

struct Result {
  Outcome outcome;
  std::size_t produced;  // bytes written to `out`
};

// Asked now and then, at growing intervals of output, whether the output so
// far is enough; `context` is passed through.
struct Stop {
  bool (*enough)(const void* context, std::string_view produced) = nullptr;
  const void* context = nullptr;
};

// Inflates the zlib stream at the start of `in` into `out`.
Result zlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, Stop stop = {});

}  // namespace seltra::inflate
