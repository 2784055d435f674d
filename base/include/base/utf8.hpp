#pragma once
// UTF-8, one character at a time and whole texts. Invalid bytes are grouped
// the way the Unicode standard's "substitution of maximal subparts" practice
// does (also what Rust's and WHATWG's lossy decoders do): "\xE2\x82" followed
// by "A" is one U+FFFD, then "A".

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace seltra::base::utf8 {

inline constexpr char32_t kReplacement = 0xFFFD;

struct Step {
  enum class Kind : std::uint8_t {
    Ok,         // `cp` is a well-formed character of `len` bytes
    Invalid,    // `len` bytes form a maximal invalid subpart (one U+FFFD)
    Truncated,  // the text ends inside a character that may still complete
  };
  Kind kind;
  char32_t cp;      // kReplacement unless Ok
  std::size_t len;  // at least 1
};

// Decodes the character that starts at s[i] (i < s.size()).
Step decode(std::string_view s, std::size_t i);

// Appends the UTF-8 form of `cp` (a scalar value) to `out`.
void append(std::string& out, char32_t cp);

// `bytes` with every maximal invalid subpart (a truncated character at the
// end included) replaced by U+FFFD.
std::string decode_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid(std::string_view bytes);

// Where the last character of `s` starts: the position of the last byte
// that is not a continuation byte (0 for an empty `s`). On valid UTF-8,
// s.substr(last_start(s)) is its last character.
std::size_t last_start(std::string_view s);

}  // namespace seltra::base::utf8
