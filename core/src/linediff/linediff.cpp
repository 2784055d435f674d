#include "seltra/linediff.hpp"

#include <algorithm>
#include <bit>
#include <cstring>

#include "base/hash_index.hpp"
#include "linediff/internal.hpp"

namespace seltra::linediff {
namespace detail {
namespace {

std::uint64_t load_word(const char* p) {
  std::uint64_t w;
  std::memcpy(&w, p, sizeof w);
  return w;
}

constexpr std::uint64_t kMul = 0x9E3779B97F4A7C15ULL;

std::uint64_t mix(std::uint64_t h, std::uint64_t word) {
  return std::rotl((h ^ word) * kMul, 29);
}

std::uint64_t finish(std::uint64_t h, std::size_t size) {
  h ^= size * kMul;
  h ^= h >> 32;
  h *= kMul;
  return h ^ (h >> 29);
}

// Appends the lines of `text` and a fast 64-bit hash of each for interning
// (equality is always confirmed on the bytes): its 8-byte words, the last
// one padded with zeros, mixed in turn, then its length. The way for
// big-endian machines (unused elsewhere, hence the attribute).
[[maybe_unused]] void split_hashed_bytewise(std::string_view text,
                                            std::vector<std::string_view>& lines,
                                            std::vector<std::uint64_t>& hashes) {
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const void* lf = std::memchr(p, '\n', static_cast<std::size_t>(end - p));
    const char* stop = lf ? static_cast<const char*>(lf) + 1 : end;
    const auto size = static_cast<std::size_t>(stop - p);
    std::uint64_t h = 0;
    for (std::size_t i = 0; i < size; i += 8) {
      std::uint64_t word = 0;
      std::memcpy(&word, p + i, std::min<std::size_t>(8, size - i));
      h = mix(h, word);
    }
    lines.emplace_back(p, size);
    hashes.push_back(finish(h, size));
    p = stop;
  }
}

// The same hashes in one pass over the words, for little-endian machines:
// each word is searched for a line feed (the lowest byte that equals '\n')
// and hashed up to it.
void split_hashed_wordwise(std::string_view text, std::vector<std::string_view>& lines,
                           std::vector<std::uint64_t>& hashes) {
  constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
  constexpr std::uint64_t kHighs = 0x8080808080808080ULL;
  constexpr std::uint64_t kFeeds = kOnes * '\n';
  const char* p = text.data();
  const char* const end = p + text.size();
  while (p < end) {
    const char* const start = p;
    std::uint64_t h = 0;
    for (;;) {
      const auto left = static_cast<std::size_t>(end - p);
      std::uint64_t word = 0;
      std::memcpy(&word, p, left < 8 ? left : 8);
      // A zero byte of x marks a line feed; the lowest marked byte is exact
      // (a borrow can only mark bytes above a real zero), and the zero
      // padding past the end is never marked.
      const std::uint64_t x = word ^ kFeeds;
      const std::uint64_t feeds = (x - kOnes) & ~x & kHighs;
      if (feeds != 0) {
        const int bytes = std::countr_zero(feeds) / 8 + 1;
        if (bytes < 8) word &= (std::uint64_t{1} << (8 * bytes)) - 1;
        h = mix(h, word);
        p += bytes;
        break;
      }
      h = mix(h, word);
      if (left <= 8) {
        p = end;
        break;
      }
      p += 8;
    }
    const auto size = static_cast<std::size_t>(p - start);
    lines.emplace_back(start, size);
    hashes.push_back(finish(h, size));
  }
}

void split_hashed(std::string_view text, std::vector<std::string_view>& lines,
                  std::vector<std::uint64_t>& hashes) {
  if constexpr (std::endian::native == std::endian::little)
    split_hashed_wordwise(text, lines, hashes);
  else
    split_hashed_bytewise(text, lines, hashes);
}

// Class ids by line bytes. Sized up front for every line, so it never
// grows; at most half full, in compact slots: it is the hot table of a diff.
class Interner {
 public:
  explicit Interner(std::size_t lines) {
    table_.reserve(lines);
    classes_.reserve(lines);
  }

  std::uint32_t classes() const { return static_cast<std::uint32_t>(classes_.size()); }

  std::uint32_t intern(std::string_view line, std::uint64_t h) {
    return table_.find_or_insert(
        h, [&](std::uint32_t id) { return classes_[id].hash == h && classes_[id].text == line; },
        [&] {
          classes_.push_back({h, line});
          return classes() - 1;
        });
  }

 private:
  struct Class {
    std::uint64_t hash;
    std::string_view text;  // its first line
  };
  base::HashIndex<1, 2, base::Slots::Compact> table_;
  std::vector<Class> classes_;
};

// Bytes both texts share at the start, and then at the end of what is left.
std::size_t common_prefix(std::string_view a, std::string_view b) {
  const std::size_t n = std::min(a.size(), b.size());
  std::size_t i = 0;
  while (i + 8 <= n && load_word(a.data() + i) == load_word(b.data() + i)) i += 8;
  while (i < n && a[i] == b[i]) ++i;
  return i;
}
std::size_t common_suffix(std::string_view a, std::string_view b, std::size_t limit) {
  const std::size_t n = std::min({a.size(), b.size(), limit});
  const char* pa = a.data() + a.size();
  const char* pb = b.data() + b.size();
  std::size_t i = 0;
  while (i + 8 <= n && load_word(pa - i - 8) == load_word(pb - i - 8)) i += 8;
  while (i < n &&
         pa[-1 - static_cast<std::ptrdiff_t>(i)] == pb[-1 - static_cast<std::ptrdiff_t>(i)])
    ++i;
  return i;
}

void reset(Side& side) {
  side.ids.resize(side.lines.size());
  side.changed_storage.assign(side.lines.size() + 2, 0);
}

// Where the new text differs from the old, in old lines: old lines
// [0, head) lie in the shared start and end with a line feed; old lines
// [tail, n) lie in the shared end and start where a new line starts; the
// new text's bytes [middle_begin, middle_end) hold everything else.
struct Shared {
  std::size_t head = 0, tail = 0;
  std::size_t middle_begin = 0, middle_end = 0;
};

Shared find_shared(std::string_view old_text, std::string_view new_text,
                   const std::vector<std::string_view>& old_lines) {
  const std::size_t prefix = common_prefix(old_text, new_text);
  const std::size_t suffix =
      common_suffix(old_text, new_text, std::min(old_text.size(), new_text.size()) - prefix);
  const auto offset = [&](std::string_view line) {
    return static_cast<std::size_t>(line.data() - old_text.data());
  };
  const std::size_t n = old_lines.size();
  Shared s;
  while (s.head < n && offset(old_lines[s.head]) + old_lines[s.head].size() <= prefix &&
         old_lines[s.head].back() == '\n')
    ++s.head;
  const std::size_t shared_end = old_text.size() - suffix;  // in the old text
  s.tail = n;
  while (s.tail > s.head && offset(old_lines[s.tail - 1]) >= shared_end) --s.tail;
  if (s.tail < n && offset(old_lines[s.tail]) == shared_end) {
    // The first line of the shared end starts a new line only after a line
    // feed there too (or at the very start).
    const std::size_t at = new_text.size() - suffix;
    if (at > 0 && new_text[at - 1] != '\n') ++s.tail;
  }
  s.middle_begin = s.head == 0 ? 0 : offset(old_lines[s.head - 1]) + old_lines[s.head - 1].size();
  s.middle_end = s.tail == n ? new_text.size()
                             : new_text.size() - (old_text.size() - offset(old_lines[s.tail]));
  return s;
}

}  // namespace

// Every old line is hashed and interned. Most of the new side is usually the
// same text: its lines inside the bytes both texts share at the start and at
// the end are the old side's lines at the same place, with their ids, so
// only the lines in between are split, hashed and interned. The ids come out
// as a full interning would number them: the shared lines never start a
// class.
std::uint32_t prepare(std::string_view old_text, std::string_view new_text, Side& old_side,
                      Side& new_side) {
  std::vector<std::uint64_t> hashes;
  hashes.reserve(old_text.size() / 24 + 16);
  old_side.lines.clear();
  old_side.lines.reserve(old_text.size() / 24 + 16);
  split_hashed(old_text, old_side.lines, hashes);
  reset(old_side);

  const auto& old_lines = old_side.lines;
  const std::size_t n = old_lines.size();
  const auto [head, tail, middle_begin, middle_end] = find_shared(old_text, new_text, old_lines);
  const auto new_copy = [&](std::size_t at, std::size_t i) {
    return new_text.substr(at, old_lines[i].size());
  };
  const auto offset = [&](std::size_t i) {
    return static_cast<std::size_t>(old_lines[i].data() - old_text.data());
  };

  new_side.lines.clear();
  new_side.lines.reserve(head + (n - tail) + (middle_end - middle_begin) / 24 + 16);
  for (std::size_t i = 0; i < head; ++i) new_side.lines.push_back(new_copy(offset(i), i));
  std::vector<std::uint64_t> middle_hashes;
  split_hashed(new_text.substr(middle_begin, middle_end - middle_begin), new_side.lines,
               middle_hashes);
  const std::size_t middle = middle_hashes.size();
  for (std::size_t i = tail; i < n; ++i)
    new_side.lines.push_back(new_copy(middle_end + (offset(i) - offset(tail)), i));
  reset(new_side);

  Interner interner(n + middle);
  for (std::size_t i = 0; i < n; ++i) old_side.ids[i] = interner.intern(old_lines[i], hashes[i]);
  for (std::size_t i = 0; i < head; ++i) new_side.ids[i] = old_side.ids[i];
  for (std::size_t i = 0; i < middle; ++i)
    new_side.ids[head + i] = interner.intern(new_side.lines[head + i], middle_hashes[i]);
  for (std::size_t i = tail; i < n; ++i) new_side.ids[head + middle + (i - tail)] = old_side.ids[i];
  return interner.classes();
}

}  // namespace detail

namespace {

// A change: `count1` old lines at `at1` replaced by `count2` new lines at
// `at2`, either count possibly zero.
struct Change {
  std::uint32_t at1, count1, at2, count2;
};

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
  detail::compact(old_side, new_side);
  detail::compact(new_side, old_side);
  return hunks(changes(old_side, new_side), old_side, new_side, context);
}

}  // namespace seltra::linediff
