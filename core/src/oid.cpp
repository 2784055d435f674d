/*
 * Converts object ids between hex text and bytes, and tests for the id of all zeros.
 */
#include "seltra/oid.hpp"

#include "base/hex.hpp"

namespace seltra {

std::optional<Oid> Oid::parse(std::string_view hex) {
  Oid o;
  if (!base::hex::decode(hex, o.bytes)) return std::nullopt;
  return o;
}

std::string Oid::hex() const {
  // Sized beforehand, two digits to a byte, because encode writes into it.
  std::string s(2 * bytes.size(), '0');
  base::hex::encode(bytes, s.data());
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
