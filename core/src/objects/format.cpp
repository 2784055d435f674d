// The pack entry header, the delta format and the tree format, as git writes
// them. Every read is bounds-checked: packs come from outside.

#include <cstring>

#include "objects/objects.hpp"

namespace seltra::objects {
namespace {

// Adds the little-endian base-128 digits at `at` to `value`, the first at
// bit `shift`, up to the byte without the high bit. False when the input
// ends first or the number passes 64 bits.
bool base128(std::string_view in, std::size_t& at, std::uint64_t& value, unsigned shift) {
  for (;; shift += 7) {
    if (at == in.size()) return false;
    const auto c = static_cast<unsigned char>(in[at++]);
    const std::uint64_t bits = c & 0x7f;
    if (shift >= 64 || (shift > 57 && (bits >> (64 - shift)) != 0)) return false;
    value |= bits << shift;
    if (!(c & 0x80)) return true;
  }
}

// A number of at most 64 bits written in base 128, as a delta's sizes are.
std::optional<std::uint64_t> varint(std::string_view in, std::size_t& at) {
  std::uint64_t value = 0;
  if (!base128(in, at, value, 0)) return std::nullopt;
  return value;
}

}  // namespace

std::optional<EntryHeader> parse_entry_header(std::string_view at) {
  EntryHeader h;
  std::size_t i = 0;
  if (at.empty()) return std::nullopt;
  auto c = static_cast<unsigned char>(at[i++]);
  h.type = (c >> 4) & 7;
  if (h.type == 0 || h.type == 5) return std::nullopt;
  // The size's low four bits, then base-128 digits.
  h.size = c & 15;
  if ((c & 0x80) && !base128(at, i, h.size, 4)) return std::nullopt;
  if (h.type == kOffsetDelta) {
    // Big-endian base 128 where each continuation also adds one, so that
    // every distance has a single spelling.
    if (i == at.size()) return std::nullopt;
    c = static_cast<unsigned char>(at[i++]);
    std::uint64_t distance = c & 0x7f;
    while (c & 0x80) {
      if (i == at.size() || distance >= (std::uint64_t{1} << 56)) return std::nullopt;
      c = static_cast<unsigned char>(at[i++]);
      distance = ((distance + 1) << 7) | (c & 0x7f);
    }
    if (distance == 0) return std::nullopt;
    h.base_distance = distance;
  } else if (h.type == kReferenceDelta) {
    if (at.size() - i < 20) return std::nullopt;
    h.base_id = reinterpret_cast<const unsigned char*>(at.data() + i);
    i += 20;
  }
  h.length = i;
  return h;
}

std::optional<Delta> parse_delta(std::string_view delta) {
  std::size_t at = 0;
  const auto base = varint(delta, at);
  if (!base) return std::nullopt;
  const auto result = varint(delta, at);
  if (!result) return std::nullopt;
  return Delta{*base, *result, delta.substr(at)};
}

bool apply_delta(std::string_view base, const Delta& delta, char* out) {
  if (base.size() != delta.base_size) return false;
  const auto* p = reinterpret_cast<const unsigned char*>(delta.ops.data());
  const unsigned char* const end = p + delta.ops.size();
  std::uint64_t filled = 0;
  const std::uint64_t total = delta.result_size;
  while (p < end) {
    const unsigned char op = *p++;
    if (op & 0x80) {
      // Copy from the base: the set bits 0-3 say which offset bytes follow,
      // bits 4-6 which size bytes; a size of 0 means 0x10000.
      std::uint64_t offset = 0, size = 0;
      for (int b = 0; b < 4; ++b) {
        if (!(op & (1 << b))) continue;
        if (p == end) return false;
        offset |= std::uint64_t{*p++} << (8 * b);
      }
      for (int b = 0; b < 3; ++b) {
        if (!(op & (0x10 << b))) continue;
        if (p == end) return false;
        size |= std::uint64_t{*p++} << (8 * b);
      }
      if (size == 0) size = 0x10000;
      if (offset > base.size() || size > base.size() - offset || size > total - filled)
        return false;
      std::memcpy(out + filled, base.data() + offset, size);
      filled += size;
    } else if (op != 0) {
      // Insert the next `op` bytes of the delta.
      const std::uint64_t size = op;
      if (size > static_cast<std::uint64_t>(end - p) || size > total - filled) return false;
      std::memcpy(out + filled, p, size);
      p += size;
      filled += size;
    } else {
      return false;  // reserved
    }
  }
  return filled == total;
}

bool parse_tree(std::string_view bytes, std::vector<TreeEntry>& out) {
  out.clear();
  // An entry takes at least 24 bytes ("1 a", a NUL, the id): one allocation.
  out.reserve(bytes.size() / 24);
  std::size_t at = 0;
  while (at < bytes.size()) {
    TreeEntry e;
    const std::size_t mode_start = at;
    while (at < bytes.size() && bytes[at] >= '0' && bytes[at] <= '7') {
      e.mode = e.mode * 8 + static_cast<std::uint32_t>(bytes[at++] - '0');
      if (e.mode > 0177777) return false;
    }
    if (at == mode_start || at == bytes.size() || bytes[at] != ' ') return false;
    ++at;
    const void* nul = std::memchr(bytes.data() + at, '\0', bytes.size() - at);
    if (!nul) return false;
    const auto name_end = static_cast<std::size_t>(static_cast<const char*>(nul) - bytes.data());
    if (name_end == at || name_end - at > 0xffff || bytes.size() - (name_end + 1) < 20)
      return false;
    e.name = bytes.substr(at, name_end - at);
    e.id = reinterpret_cast<const unsigned char*>(bytes.data() + name_end + 1);
    at = name_end + 1 + 20;
    out.push_back(e);
  }
  return true;
}

}  // namespace seltra::objects
