// Drawing arbitrary bytes and rendering the frame: no crash, and the bytes
// written contain no control sequence but the renderer's own (CSI with digits,
// ';' and '?', ending in h, l, H, J or m) and no other C0, DEL, C1 or invalid
// UTF-8.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "term/buffer.hpp"

namespace {

bool clean(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    if (b == 0x1b) {
      std::size_t j = i + 1;
      if (j >= s.size() || s[j] != '[') return false;
      ++j;
      while (j < s.size() && ((s[j] >= '0' && s[j] <= '9') || s[j] == ';' || s[j] == '?')) ++j;
      if (j >= s.size() || std::string_view("hlHJm").find(s[j]) == std::string_view::npos)
        return false;
      i = j + 1;
    } else if (b < 0x20 || b == 0x7F) {
      return false;
    } else if (b < 0x80) {
      ++i;
    } else {
      const std::size_t len = b >= 0xF5 ? 0 : b >= 0xF0 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 ? 2 : 0;
      if (len == 0 || i + len > s.size()) return false;
      for (std::size_t k = 1; k < len; ++k)
        if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
      if (b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0) return false;
      i += len;
    }
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const auto x = static_cast<std::uint16_t>(data[0] % 12);
  const auto width = static_cast<std::uint16_t>(1 + data[1] % 12);
  const std::string_view text(reinterpret_cast<const char*>(data + 2), size - 2);

  term::Buffer prev(term::Rect{0, 0, 12, 3});
  prev.set_string(0, 1, "\xE4\xB8\xAD\xE6\x96\x87 wide", term::Style{}, 12, 0);
  term::Buffer next = prev;
  next.set_string(x, 1, text, term::Style{}.with_bold(), width, 0);
  next.set_string(0, 2, text, term::Style{}, 12, 0);
  if (!clean(term::render(nullptr, next)) || !clean(term::render(&prev, next))) std::abort();
  return 0;
}
