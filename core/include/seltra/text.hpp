#pragma once
// Text helpers. Repository bytes stay bytes until they are shown; they are
// decoded once, lossily, at the boundary the data model names.

#include <string>
#include <string_view>

namespace seltra::text {

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD (the
// "substitution of maximal subparts" practice of the Unicode standard, which
// is also what Rust's and WHATWG's lossy decoders do).
std::string decode_lossy(std::string_view bytes);

// True when `bytes` is well-formed UTF-8.
bool is_valid_utf8(std::string_view bytes);

// Removes characters with the Unicode White_Space property from the ends.
// `s` must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace seltra::text
