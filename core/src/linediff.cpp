/*
 * Turns two texts into line-based hunks. Lines are interned so that equal lines on either side
 * share an id, and the later stages compare ids instead of bytes. `diff` runs the stages in a
 * fixed order: `prepare` fills both sides, `histogram` sets the changed flags, `compact` slides
 * runs of flagged lines, and the flags are then read back as changes and grouped into hunks. The
 * two `Side` objects carry all state between stages.
 */
#include "seltra/linediff.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "linediff_internal.hpp"

namespace seltra::linediff {
namespace detail {
namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

// A fast 64-bit hash of a line for interning; equality is always confirmed
// on the bytes.
std::uint64_t hash_line(std::string_view s) {
  constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;
  // Seeding with the length separates a short tail padded with zeros from a line that really ends
  // in zero bytes.
  std::uint64_t h = s.size() * kMul;
  const char* p = s.data();
  std::size_t n = s.size();
  for (; n >= 8; p += 8, n -= 8) h = std::rotl((h ^ load_word(p)) * kMul, 29);
  if (n > 0) {
    std::uint64_t tail = 0;
    std::memcpy(&tail, p, n);
    h = std::rotl((h ^ tail) * kMul, 29);
  }
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

// Each line keeps its line feed, so a last line without one differs from the same text with one:
// "a\nb" gives "a\n" and "b". Empty text gives no lines.
void split_lines(std::string_view text, Side& side) {
  side.lines.clear();
  side.lines.reserve(text.size() / 32 + 16);  // room for lines of 32 bytes on average
  for (std::size_t pos = 0; pos < text.size();) {
    const void* lf = std::memchr(text.data() + pos, '\n', text.size() - pos);
    const std::size_t end =
        lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - text.data()) + 1 : text.size();
    side.lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  side.ids.resize(side.lines.size());
  // The two extra flags stay 0 and act as sentinels, so scans over changed lines stop at either
  // end without a bounds check.
  side.changed_storage.assign(side.lines.size() + 2, 0);
}

// Open-addressing table from line bytes to class id.
class Interner {
 public:
  // Capacity is a power of two, so that `mask_` can replace a modulo, and at least twice the line
  // count: 20 lines give 64 slots. A free slot therefore always remains, which is what ends the
  // probe loop in `intern`.
  explicit Interner(std::size_t lines) {
    std::size_t capacity = 16;
    while (capacity < 2 * lines) capacity *= 2;
    slots_.assign(capacity, 0);
    mask_ = capacity - 1;
    classes_.reserve(lines);
  }

  void assign(Side& side) {
    for (std::size_t i = 0; i < side.lines.size(); ++i) side.ids[i] = intern(side.lines[i]);
  }
  std::uint32_t classes() const { return static_cast<std::uint32_t>(classes_.size()); }

 private:
  std::uint32_t intern(std::string_view line) {
    const std::uint64_t h = hash_line(line);
    for (std::size_t slot = h & mask_;; slot = (slot + 1) & mask_) {
      const std::uint32_t entry = slots_[slot];
      if (entry == 0) {
        classes_.push_back({h, line});
        // After the push, the class count equals the new id + 1, the form a slot stores.
        slots_[slot] = classes();
        return classes() - 1;
      }
      const Class& c = classes_[entry - 1];
      if (c.hash == h && c.text == line) return entry - 1;
    }
  }

  struct Class {
    std::uint64_t hash;
    std::string_view text;
  };
  std::vector<std::uint32_t> slots_;  // class id + 1, 0 when free
  std::size_t mask_ = 0;
  std::vector<Class> classes_;
};

}  // namespace

std::uint32_t prepare(std::string_view old_text, std::string_view new_text, Side& old_side,
                      Side& new_side) {
  split_lines(old_text, old_side);
  split_lines(new_text, new_side);
  // One table serves both sides; separate ones would give ids that can't be compared across them.
  Interner interner(old_side.lines.size() + new_side.lines.size());
  interner.assign(old_side);
  interner.assign(new_side);
  return interner.classes();
}

}  // namespace detail

namespace {

// A change: `count1` old lines at `at1` replaced by `count2` new lines at
// `at2`, either count possibly zero.
struct Change {
  std::uint32_t at1, count1, at2, count2;
};

// Relies on both sides having equally many unchanged lines. Old flags 0 1 0 and new flags 0 1 1 0
// give one change, {1, 1, 1, 2}.
std::vector<Change> changes(const detail::Side& old_side, const detail::Side& new_side) {
  std::vector<Change> out;
  const std::uint8_t* c1 = old_side.changed();
  const std::uint8_t* c2 = new_side.changed();
  const auto n1 = static_cast<std::uint32_t>(old_side.lines.size());
  const auto n2 = static_cast<std::uint32_t>(new_side.lines.size());
  // Unchanged lines pair up in order, so walking both sides in step finds
  // every change between two consecutive pairs.
  for (std::uint32_t i1 = 0, i2 = 0; i1 < n1 || i2 < n2;) {
    if (!c1[i1] && !c2[i2]) {
      ++i1, ++i2;
      continue;
    }
    Change ch{i1, 0, i2, 0};
    while (c1[i1]) ++i1;
    while (c2[i2]) ++i2;
    ch.count1 = i1 - ch.at1;
    ch.count2 = i2 - ch.at2;
    out.push_back(ch);
  }
  return out;
}

// Cuts the changes into hunks: changes at most 2 * context unchanged lines
// apart share a hunk, which has up to `context` unchanged lines on each end.
std::vector<Hunk> hunks(const std::vector<Change>& all, const detail::Side& old_side,
                        const detail::Side& new_side, std::uint32_t context) {
  std::vector<Hunk> out;
  const auto n1 = static_cast<std::uint32_t>(old_side.lines.size());
  const auto n2 = static_cast<std::uint32_t>(new_side.lines.size());
  // Widened to 64 bits because doubling a large `context` could wrap. With a context of 3, a gap
  // of 6 joins two changes and a gap of 7 separates them.
  const std::uint64_t max_gap = 2 * std::uint64_t{context};
  for (std::size_t first = 0; first < all.size();) {
    std::size_t last = first;
    while (last + 1 < all.size() &&
           all[last + 1].at1 - (all[last].at1 + all[last].count1) <= max_gap)
      ++last;
    const Change& f = all[first];
    const Change& l = all[last];
    const std::uint32_t s1 = f.at1 - std::min(f.at1, context);
    const std::uint32_t s2 = f.at2 - std::min(f.at2, context);
    const std::uint32_t after =
        std::min({context, n1 - (l.at1 + l.count1), n2 - (l.at2 + l.count2)});
    const std::uint32_t e1 = l.at1 + l.count1 + after;
    const std::uint32_t e2 = l.at2 + l.count2 + after;

    Hunk h{s1 + 1, e1 - s1, s2 + 1, e2 - s2, {}};
    h.lines.reserve(std::size_t{e1 - s1} + (e2 - s2));  // context lines counted twice
    std::uint32_t i2 = s2;
    for (std::size_t k = first; k <= last; ++k) {
      const Change& c = all[k];
      // Context can come from the new side alone, since paired unchanged lines have equal bytes.
      for (; i2 < c.at2; ++i2) h.lines.push_back({Op::Context, new_side.lines[i2]});
      for (std::uint32_t i = c.at1; i < c.at1 + c.count1; ++i)
        h.lines.push_back({Op::Removed, old_side.lines[i]});
      for (; i2 < c.at2 + c.count2; ++i2) h.lines.push_back({Op::Added, new_side.lines[i2]});
    }
    for (; i2 < e2; ++i2) h.lines.push_back({Op::Context, new_side.lines[i2]});
    out.push_back(std::move(h));
    first = last + 1;
  }
  return out;
}

}  // namespace

std::vector<Hunk> diff(std::string_view old_text, std::string_view new_text,
                       std::uint32_t context) {
  detail::Side old_side, new_side;
  const std::uint32_t classes = detail::prepare(old_text, new_text, old_side, new_side);
  detail::histogram(old_side, new_side, classes);
  // Each call moves only its first argument's groups, using the other side for alignment, so the
  // second call sees the old side's final placement.
  detail::compact(old_side, new_side);
  detail::compact(new_side, old_side);
  return hunks(changes(old_side, new_side), old_side, new_side, context);
}

}  // namespace seltra::linediff
