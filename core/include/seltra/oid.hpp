#pragma once
// Object ids: the 20-byte SHA-1 names of Git objects.

#include <array>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

struct git_oid;

namespace seltra {

struct Oid {
  std::array<std::uint8_t, 20> bytes{};

  static Oid from(const git_oid& id);
  // 40 hexadecimal digits (either case); nullopt for anything else.
  static std::optional<Oid> parse(std::string_view hex);

  const git_oid* raw() const { return reinterpret_cast<const git_oid*>(bytes.data()); }
  std::string hex() const;        // 40 lower-case digits
  std::string short_hex() const;  // first 8 lower-case digits
  bool is_zero() const;

  friend bool operator==(const Oid&, const Oid&) = default;
  friend auto operator<=>(const Oid&, const Oid&) = default;
};

struct OidHash {
  // The bytes of a SHA-1 are already uniformly spread: the first word serves.
  std::size_t operator()(const Oid& id) const noexcept {
    std::size_t h;
    std::memcpy(&h, id.bytes.data(), sizeof h);
    return h;
  }
};

}  // namespace seltra

template <>
struct std::hash<seltra::Oid> : seltra::OidHash {};
