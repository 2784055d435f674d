#pragma once
// Text helpers. Repository bytes stay bytes until they are shown; they are
// decoded once, lossily, at the boundary the data model names.

#include <string_view>

#include "base/utf8.hpp"

namespace seltra::text {

// UTF-8 with every maximal invalid subsequence replaced by U+FFFD.
using base::utf8::decode_lossy;

// Removes characters with the Unicode White_Space property from the ends.
// `s` must be valid UTF-8.
std::string_view trim(std::string_view s);
std::string_view trim_end(std::string_view s);

}  // namespace seltra::text
