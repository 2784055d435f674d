#include "base/hex.hpp"

#include <array>

namespace seltra::base::hex {
namespace {

// A digit's value, or -1: one table lookup per digit, as object ids are read
// by the tens of thousands.
constexpr auto kValue = [] {
  std::array<std::int8_t, 256> v{};
  v.fill(-1);
  for (std::size_t c = 0; c < 10; ++c) v['0' + c] = static_cast<std::int8_t>(c);
  for (std::size_t c = 0; c < 6; ++c) {
    v['a' + c] = static_cast<std::int8_t>(10 + c);
    v['A' + c] = static_cast<std::int8_t>(10 + c);
  }
  return v;
}();

constexpr char kDigits[] = "0123456789abcdef";

}  // namespace

bool decode(std::string_view digits, std::span<std::uint8_t> out) {
  if (digits.size() != 2 * out.size()) return false;
  int bad = 0;
  for (std::size_t i = 0; i < out.size(); ++i) {
    const int hi = kValue[static_cast<unsigned char>(digits[2 * i])];
    const int lo = kValue[static_cast<unsigned char>(digits[2 * i + 1])];
    bad |= hi | lo;
    out[i] = static_cast<std::uint8_t>((hi & 15) << 4 | (lo & 15));
  }
  return bad >= 0;
}

void encode(std::span<const std::uint8_t> bytes, char* out) {
  for (const std::uint8_t b : bytes) {
    *out++ = kDigits[b >> 4];
    *out++ = kDigits[b & 15];
  }
}

}  // namespace seltra::base::hex
