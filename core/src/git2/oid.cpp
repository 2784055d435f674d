#include "seltra/oid.hpp"

#include <git2/oid.h>

namespace seltra {
namespace {
constexpr char kHex[] = "0123456789abcdef";

int nibble(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}
}  // namespace

Oid Oid::from(const git_oid& id) {
  Oid o;
  std::memcpy(o.bytes.data(), id.id, o.bytes.size());
  return o;
}

std::optional<Oid> Oid::parse(std::string_view hex) {
  if (hex.size() != 40) return std::nullopt;
  Oid o;
  for (std::size_t i = 0; i < 20; ++i) {
    int hi = nibble(hex[2 * i]), lo = nibble(hex[2 * i + 1]);
    if (hi < 0 || lo < 0) return std::nullopt;
    o.bytes[i] = static_cast<std::uint8_t>(hi << 4 | lo);
  }
  return o;
}

std::string Oid::hex() const {
  std::string s(40, '0');
  for (std::size_t i = 0; i < 20; ++i) {
    s[2 * i] = kHex[bytes[i] >> 4];
    s[2 * i + 1] = kHex[bytes[i] & 15];
  }
  return s;
}

std::string Oid::short_hex() const {
  return hex().substr(0, 8);
}

bool Oid::is_zero() const {
  for (auto b : bytes)
    if (b != 0) return false;
  return true;
}

}  // namespace seltra
