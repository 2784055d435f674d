// The pack formats the objects reader parses, on arbitrary bytes. The first
// byte chooses what the rest is:
//   0: a pack entry header: what it reports lies inside the bytes;
//   1: a base and a delta (the second byte says where they split): applying
//      the delta gives exactly what a plain, slow reading of the format
//      gives, and refuses exactly what it refuses;
//   2: a tree: every entry it reports lies inside the bytes, in order, as
//      "mode name\0id" with nothing between entries.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "objects/objects.hpp"

namespace {

namespace objects = seltra::objects;

void check(bool ok) {
  if (!ok) std::abort();
}

bool inside(const void* p, std::size_t size, std::string_view whole) {
  const auto* c = static_cast<const char*>(p);
  return c >= whole.data() && c + size <= whole.data() + whole.size();
}

void entry_header(std::string_view in) {
  const auto h = objects::parse_entry_header(in);
  if (!h) return;
  check(h->length >= 1 && h->length <= in.size());
  check(h->type >= 1 && h->type <= 7 && h->type != 5);
  check((h->base_distance != 0) == (h->type == 6));
  check((h->base_id != nullptr) == (h->type == 7));
  if (h->base_id) {
    check(inside(h->base_id, 20, in));
    check(h->base_id + 20 == reinterpret_cast<const unsigned char*>(in.data()) + h->length);
  }
}

// The delta format read byte by byte into a string; nullopt where the format
// is broken.
std::optional<std::string> reference_apply(std::string_view base, std::string_view delta) {
  std::size_t at = 0;
  const auto number = [&]() -> std::optional<std::uint64_t> {
    std::uint64_t v = 0;
    for (int shift = 0;; shift += 7) {
      if (at == delta.size() || shift > 63) return std::nullopt;
      const auto c = static_cast<unsigned char>(delta[at++]);
      const std::uint64_t bits = c & 0x7f;
      if (shift > 0 && (bits << shift) >> shift != bits) return std::nullopt;
      v |= bits << shift;
      if (!(c & 0x80)) return v;
    }
  };
  const auto base_size = number();
  const auto result_size = number();
  if (!base_size || !result_size || *base_size != base.size()) return std::nullopt;
  std::string out;
  while (at < delta.size()) {
    const auto op = static_cast<unsigned char>(delta[at++]);
    if (op == 0) return std::nullopt;
    if (op & 0x80) {
      std::uint64_t offset = 0, size = 0;
      for (int b = 0; b < 7; ++b) {
        if (!(op & (1 << b))) continue;
        if (at == delta.size()) return std::nullopt;
        const std::uint64_t byte = static_cast<unsigned char>(delta[at++]);
        if (b < 4) {
          offset |= byte << (8 * b);
        } else {
          size |= byte << (8 * (b - 4));
        }
      }
      if (size == 0) size = 0x10000;
      if (offset + size > base.size()) return std::nullopt;
      out.append(base.substr(offset, size));
    } else {
      if (delta.size() - at < op) return std::nullopt;
      out.append(delta.substr(at, op));
      at += op;
    }
    if (out.size() > *result_size) return std::nullopt;
  }
  if (out.size() != *result_size) return std::nullopt;
  return out;
}

void delta(std::string_view in) {
  if (in.empty()) return;
  const std::size_t split = static_cast<unsigned char>(in[0]) % in.size();
  const std::string_view base = in.substr(1, split);
  const std::string_view ops = in.substr(std::min(in.size(), 1 + split));
  const auto want = reference_apply(base, ops);
  const auto d = objects::parse_delta(ops);
  check(d.has_value() || !want);
  if (!d || d->result_size > (std::uint64_t{1} << 20)) return;
  std::string got(static_cast<std::size_t>(d->result_size), '\0');
  const bool ok = objects::apply_delta(base, *d, got.data());
  check(ok == want.has_value());
  if (ok) check(got == *want);
}

void tree(std::string_view in) {
  std::vector<objects::TreeEntry> entries;
  if (!objects::parse_tree(in, entries)) return;
  const char* next = in.data();
  for (const auto& e : entries) {
    check(!e.name.empty() && inside(e.name.data(), e.name.size(), in));
    check(e.name.find('\0') == std::string_view::npos);
    check(e.mode <= 0177777);
    // "mode " before the name, starting where the last entry ended.
    check(e.name.data() > next + 1 && e.name.data()[-1] == ' ');
    for (const char* p = next; p < e.name.data() - 1; ++p) check(*p >= '0' && *p <= '7');
    check(e.name.data()[e.name.size()] == '\0');
    check(reinterpret_cast<const char*>(e.id) == e.name.data() + e.name.size() + 1);
    check(inside(e.id, 20, in));
    next = reinterpret_cast<const char*>(e.id) + 20;
  }
  check(next == in.data() + in.size() || (entries.empty() && in.empty()));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size == 0) return 0;
  const std::string_view in(reinterpret_cast<const char*>(data) + 1, size - 1);
  switch (data[0] % 3) {
    case 0:
      entry_header(in);
      break;
    case 1:
      delta(in);
      break;
    default:
      tree(in);
      break;
  }
  return 0;
}
