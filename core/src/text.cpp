/*
 * Trims Unicode white space off UTF-8 views, copying nothing, so a result is valid only as long as
 * the text under it.
 */
#include "seltra/text.hpp"

namespace seltra::text {
namespace {

bool is_space(char32_t c) {
  return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
         (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

}  // namespace

std::string_view trim_end(std::string_view s) {
  while (!s.empty()) {
    // Whole code points are removed: U+3000 takes three bytes off at once, never part of a
    // character.
    const std::size_t last = base::utf8::last_start(s);
    if (!is_space(base::utf8::decode(s, last).cp)) break;
    s.remove_suffix(s.size() - last);
  }
  return s;
}

std::string_view trim(std::string_view s) {
  s = trim_end(s);
  while (!s.empty()) {
    const base::utf8::Step first = base::utf8::decode(s, 0);
    if (!is_space(first.cp)) break;
    s.remove_prefix(first.len);
  }
  return s;
}

}  // namespace seltra::text
