/*
 * Tells whether a set of paths is certainly absent from a Bloom filter laid out as git writes it.
 * The PathKeys constructor hashes the paths up front, in both byte-signedness variants, so testing
 * a filter only combines stored hashes and looks up bits. ruled_out vets the filter's header
 * before rules_out probes it for each path; false means only that the filter gives no proof of
 * absence.
 */
#include "objects/bloom.hpp"

#include <cstddef>

namespace seltra::objects {
namespace {

constexpr std::uint32_t kSeed0 = 0x293ae76f, kSeed1 = 0x7e646e2c;
// More hashes than any filter git writes (7) by far: a header that asks for
// more is damage, and no answer.
constexpr std::uint32_t kMostHashes = 64;

// r must be 1 to 31: at 0 the right shift would be by 32, which is undefined.
std::uint32_t rotl(std::uint32_t x, int r) {
  return (x << r) | (x >> (32 - r));
}

std::uint32_t byte_at(std::string_view data, std::size_t i, bool signed_bytes) {
  const auto c = static_cast<unsigned char>(data[i]);
  return signed_bytes
             ? static_cast<std::uint32_t>(static_cast<std::int32_t>(static_cast<signed char>(c)))
             : std::uint32_t{c};
}

}  // namespace

std::uint32_t murmur3(std::uint32_t seed, std::string_view data, bool signed_bytes) {
  constexpr std::uint32_t c1 = 0xcc9e2d51, c2 = 0x1b873593;
  const std::size_t blocks = data.size() / 4;
  std::uint32_t h = seed;
  for (std::size_t b = 0; b < blocks; ++b) {
    // With signed bytes, one above 0x7f sets every bit above its own place: a leading 0x80 gives
    // 0xffffff80 and swallows the next three bytes.
    std::uint32_t k =
        byte_at(data, 4 * b, signed_bytes) | byte_at(data, 4 * b + 1, signed_bytes) << 8 |
        byte_at(data, 4 * b + 2, signed_bytes) << 16 | byte_at(data, 4 * b + 3, signed_bytes) << 24;
    k *= c1;
    k = rotl(k, 15);
    k *= c2;
    h ^= k;
    h = rotl(h, 13) * 5 + 0xe6546b64;
  }
  const std::size_t tail = blocks * 4;
  std::uint32_t k = 0;
  switch (data.size() & 3) {
    case 3:
      k ^= byte_at(data, tail + 2, signed_bytes) << 16;
      [[fallthrough]];
    case 2:
      k ^= byte_at(data, tail + 1, signed_bytes) << 8;
      [[fallthrough]];
    case 1:
      k ^= byte_at(data, tail, signed_bytes);
      k *= c1;
      k = rotl(k, 15);
      k *= c2;
      h ^= k;
      break;
    default:
      break;
  }
  h ^= static_cast<std::uint32_t>(data.size());
  h ^= h >> 16;
  h *= 0x85ebca6b;
  h ^= h >> 13;
  h *= 0xc2b2ae35;
  h ^= h >> 16;
  return h;
}

PathKeys::PathKeys(const std::vector<std::string>& paths) {
  for (const std::string& p : paths) {
    Path& path = paths_.emplace_back();
    for (const char c : p) path.high = path.high || static_cast<unsigned char>(c) > 0x7f;
    const auto add = [&](std::string_view key) {
      Key& k = path.keys.emplace_back();
      // Slot 0 holds the signed-byte hashes, slot 1 the unsigned; rules_out picks by filter
      // version.
      for (int v = 0; v < 2; ++v) {
        k.h0[v] = murmur3(kSeed0, key, v == 0);
        k.h1[v] = murmur3(kSeed1, key, v == 0);
      }
    };
    // The path, then each directory above it, as git queries them.
    add(p);
    // For "a/b/c" this adds "a/b", then "a".
    for (std::size_t i = p.size(); i-- > 0;)
      if (p[i] == '/') add(std::string_view(p).substr(0, i));
  }
}

bool PathKeys::rules_out(const Filter& filter, const Path& path) const {
  if (filter.version == 1 && path.high) return false;
  // Non-zero because ruled_out rejects empty filters; the modulo below relies on it.
  const std::uint64_t bits = std::uint64_t{filter.bits.size()} * 8;
  const int v = filter.version == 1 ? 0 : 1;
  for (const Key& key : path.keys) {
    for (std::uint32_t i = 0; i < filter.hashes; ++i) {
      const std::uint32_t hash = key.h0[v] + i * key.h1[v];
      const std::uint64_t at = hash % bits;
      // Bit 13 is bit 5 of byte 1. One clear bit on any key, even a parent directory's, settles
      // the path.
      if (!(static_cast<unsigned char>(filter.bits[at / 8]) & (1u << (at % 8)))) return true;
    }
  }
  return false;
}

bool PathKeys::ruled_out(const Filter& filter) const {
  // Without the check for no paths, the loop below would rule out an empty set.
  if ((filter.version != 1 && filter.version != 2) || filter.hashes == 0 ||
      filter.hashes > kMostHashes || filter.bits.empty() || paths_.empty())
    return false;
  for (const Path& path : paths_)
    if (!rules_out(filter, path)) return false;
  return true;
}

}  // namespace seltra::objects
