#pragma once
// UTF-8 one character at a time: decoding for the input decoder and the cell
// buffer, encoding for whoever turns key presses back into text. The terminal
// layer knows nothing of the core library, so it carries its own.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace term::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  enum class Kind : std::uint8_t {
    Ok,         // `cp` is a well-formed character of `len` bytes
    Invalid,    // `len` bytes form a maximal invalid subpart (one U+FFFD)
    Truncated,  // the text ends inside a character that may still complete
  };
  Kind kind;
  char32_t cp;
  std::size_t len;
};

// Decodes the character that starts at s[i] (i < s.size()). Invalid bytes are
// grouped the way the Unicode standard's "maximal subpart" practice does, so
// "\xE2\x82" followed by "A" is one replacement, then "A".
Step decode(std::string_view s, std::size_t i);

// Appends the UTF-8 form of `cp` (a scalar value) to `out`.
void append(std::string& out, char32_t cp);

}  // namespace term::utf8
