#include "seltra/inflate.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstdint>
#include <cstring>
#include <utility>

// The format is RFC 1950 (zlib) around RFC 1951 (DEFLATE). The checks on
// malformed input are the ones zlib makes, so that a stream is refused here
// exactly when zlib refuses it.

namespace seltra::inflate {
namespace {

constexpr std::uint16_t kLengthBase[29] = {3,  4,  5,  6,  7,  8,  9,  10, 11,  13,  15,  17,  19,  23, 27,
                                           31, 35, 43, 51, 59, 67, 83, 99, 115, 131, 163, 195, 227, 258};
constexpr std::uint8_t kLengthExtra[29] = {0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 2, 2, 2,
                                           2, 3, 3, 3, 3, 4, 4, 4, 4, 5, 5, 5, 5, 0};
constexpr std::uint16_t kDistanceBase[30] = {1,    2,    3,    4,    5,    7,     9,     13,    17,  25,
                                             33,   49,   65,   97,   129,  193,   257,   385,   513, 769,
                                             1025, 1537, 2049, 3073, 4097, 6145, 8193, 12289, 16385, 24577};
constexpr std::uint8_t kDistanceExtra[30] = {0, 0, 0, 0, 1, 1, 2, 2,  3,  3,  4,  4,  5,  5,  6,
                                             6, 7, 7, 8, 8, 9, 9, 10, 10, 11, 11, 12, 12, 13, 13};
// The order in which a dynamic block lists the lengths of the code-length code.
constexpr std::uint8_t kCodeLengthOrder[19] = {16, 17, 18, 0, 8, 7, 9, 6, 10, 5, 11, 4, 12, 3, 13, 2, 14, 1, 15};

constexpr unsigned kMaxBits = 15;

// The input as a stream of bits, least significant first. Past the end it
// reads zero bytes, and remembers how many, so that a decoder that ran off
// the end can tell "needs more input" from "bad input".
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> in) : p_(in.data()), end_(in.data() + in.size()) {}

  // At least 56 bits buffered afterwards.
  void refill() {
    if (count_ >= 56) return;
    if (end_ - p_ >= 8 && std::endian::native == std::endian::little) {
      std::uint64_t v;
      std::memcpy(&v, p_, 8);
      bits_ |= v << count_;
      p_ += (63 - count_) >> 3;
      count_ |= 56;
      return;
    }
    while (count_ <= 56) {
      std::uint64_t byte = 0;
      if (p_ < end_) byte = *p_++;
      else padding_ += 8;
      bits_ |= byte << count_;
      count_ += 8;
    }
  }

  std::uint64_t peek() const { return bits_; }
  void drop(unsigned n) {
    bits_ >>= n;
    count_ -= n;
  }
  // `n` bits (at most 32); refill first.
  std::uint32_t take(unsigned n) {
    const auto v = static_cast<std::uint32_t>(bits_ & ((std::uint64_t{1} << n) - 1));
    drop(n);
    return v;
  }
  // Whether any bit read so far lay past the end of the input.
  bool overrun() const { return padding_ > count_; }

  // Whole bytes left to read, buffered or not.
  std::size_t bytes_left() const {
    const unsigned real = count_ > padding_ ? count_ - padding_ : 0;
    return real / 8 + static_cast<std::size_t>(end_ - p_);
  }

  // Drops the bits up to the next byte boundary.
  void align() { drop(count_ & 7); }
  // Copies `n` bytes at the byte boundary into `out`; false when the input
  // ends first.
  bool copy(std::uint8_t* out, std::size_t n) {
    while (n && count_ >= 8) {
      *out++ = static_cast<std::uint8_t>(take(8));
      if (overrun()) return false;
      --n;
    }
    if (n == 0) return true;
    // The buffer is empty now; what it held past count_ were copies of the
    // bytes at p_, which are read directly instead.
    bits_ = 0;
    if (n > static_cast<std::size_t>(end_ - p_)) return false;
    std::memcpy(out, p_, n);
    p_ += n;
    return true;
  }

 private:
  const std::uint8_t* p_;
  const std::uint8_t* end_;
  std::uint64_t bits_ = 0;
  unsigned count_ = 0;
  unsigned padding_ = 0;  // zero bits added past the end, still counted in count_ or consumed
};

// A canonical Huffman code: a table indexed by the next Root bits for codes
// of up to Root bits (entry: length << 9 | symbol, 0 for "longer or no
// code"), and the code lengths' counts and symbols in code order for the
// longer codes. Root is small because every object has its own codes: the
// table is built far more often than it is read from.
template <unsigned Root, unsigned Symbols>
struct Code {
  std::array<std::uint16_t, 1u << Root> direct;
  std::array<std::uint16_t, kMaxBits + 1> count;
  std::array<std::uint16_t, Symbols> sorted;

  enum Kind { kCodeLengths, kLengths, kDistances };

  // False for lengths that zlib refuses: an over-subscribed set, or an
  // incomplete one other than a single code of one bit. A set without any
  // code is taken; decoding with it fails.
  bool build(const std::uint8_t* lengths, unsigned n, Kind kind) {
    if (n > Symbols) return false;
    std::array<std::uint16_t, kMaxBits + 1> counts{};
    std::array<std::uint16_t, Symbols> present;
    unsigned npresent = 0;
    for (unsigned s = 0; s < n; ++s) {
      if (!lengths[s]) continue;
      ++counts[lengths[s]];
      present[npresent++] = static_cast<std::uint16_t>(s);
    }
    return build(lengths, {present.data(), npresent}, counts, kind);
  }

  // The same from what the caller counted while reading the lengths: how
  // many codes have each length, and the symbols with a code, ascending.
  bool build(const std::uint8_t* lengths, std::span<const std::uint16_t> present,
             const std::array<std::uint16_t, kMaxBits + 1>& counts, Kind kind) {
    if (present.size() > Symbols) return false;
    count = counts;
    count[0] = 0;
    unsigned max = kMaxBits;
    while (max > 0 && count[max] == 0) --max;
    direct[0] = 0;
    if (max == 0) {  // no codes: decoding anything fails
      direct.fill(0);
      return true;
    }
    int left = 1;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      left = (left << 1) - count[len];
      if (left < 0) return false;
    }
    if (left > 0 && (kind == kCodeLengths || max != 1)) return false;

    // The symbols by code length, in symbol order within a length.
    std::array<std::uint16_t, kMaxBits + 2> offset{};
    for (unsigned len = 1; len <= kMaxBits; ++len)
      offset[len + 1] = static_cast<std::uint16_t>(offset[len] + count[len]);
    for (const std::uint16_t s : present) sorted[offset[lengths[s]]++] = s;

    // In that order the codes are consecutive numbers, doubled at each new
    // length. The table for `len` bits is the one for len - 1 bits twice
    // over (a shorter code matches whatever bits follow it) and an entry for
    // each code of `len` bits, indexed by the code reversed: codes are sent
    // most significant bit first and the stream is read least significant
    // bit first.
    unsigned code = 0, i = 0;
    [&]<unsigned... L>(std::integer_sequence<unsigned, L...>) {
      // One step per length, each copy of a size known when compiling: a
      // few vector moves rather than a call whose start-up costs more.
      (
          [&] {
            constexpr unsigned len = L + 1;
            std::memcpy(&direct[1u << (len - 1)], &direct[0], sizeof(std::uint16_t) << (len - 1));
            for (unsigned k = 0; k < count[len]; ++k, ++i, ++code)
              direct[reverse(code, len)] = static_cast<std::uint16_t>(len << 9 | sorted[i]);
            code <<= 1;
          }(),
          ...);
    }(std::make_integer_sequence<unsigned, Root>{});
    return true;
  }

  // The next symbol, or -1 for a bit string that is no code. At least 15
  // bits must be buffered.
  int decode(Bits& bits) const {
    const std::uint16_t entry = direct[bits.peek() & ((1u << Root) - 1)];
    if (entry) {
      bits.drop(entry >> 9);
      return entry & 511;
    }
    return decode_long(bits);
  }

 private:
  static unsigned reverse(unsigned code, unsigned len) {
    static constexpr auto kReversed = [] {
      std::array<std::uint8_t, 256> r{};
      for (unsigned b = 0; b < 256; ++b)
        for (unsigned i = 0; i < 8; ++i) r[b] |= static_cast<std::uint8_t>(((b >> i) & 1) << (7 - i));
      return r;
    }();
    return (unsigned{kReversed[code & 0xff]} << 8 | kReversed[(code >> 8) & 0xff]) >> (16 - len);
  }

  // Walks the code one bit at a time: the codes of each length are
  // consecutive numbers starting where the shorter ones ended.
  int decode_long(Bits& bits) const {
    const std::uint64_t b = bits.peek();
    unsigned code = 0, first = 0, index = 0;
    for (unsigned len = 1; len <= kMaxBits; ++len) {
      code |= static_cast<unsigned>(b >> (len - 1)) & 1;
      const unsigned n = count[len];
      if (code - first < n) {
        bits.drop(len);
        const unsigned at = index + code - first;
        return at < Symbols ? sorted[at] : -1;
      }
      index += n;
      first = (first + n) << 1;
      code <<= 1;
    }
    return -1;
  }
};

using LengthCode = Code<9, 288>;
using DistanceCode = Code<7, 32>;
using CodeLengthCode = Code<7, 19>;

struct FixedCodes {
  LengthCode lengths;
  DistanceCode distances;
  FixedCodes() {
    std::uint8_t l[288];
    std::fill(l, l + 144, 8);
    std::fill(l + 144, l + 256, 9);
    std::fill(l + 256, l + 280, 7);
    std::fill(l + 280, l + 288, 8);
    lengths.build(l, 288, LengthCode::kLengths);
    std::uint8_t d[32];
    std::fill(d, d + 32, 5);  // 30 and 31 are no distances: decoding them fails
    distances.build(d, 32, DistanceCode::kDistances);
  }
};

class Decoder {
 public:
  Decoder(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, Stop stop)
      : bits_(in), out_(out), stop_(stop), next_check_(stop.enough ? 64 : SIZE_MAX) {}

  Result run() {
    bits_.refill();
    const std::uint32_t cmf = bits_.take(8), flg = bits_.take(8);
    if (bits_.overrun()) return {Outcome::NeedInput, 0};
    // Deflate with a window of at most 32 KiB, a valid check, no dictionary.
    if ((cmf & 15) != 8 || (cmf >> 4) > 7 || (cmf << 8 | flg) % 31 != 0) return {Outcome::Bad, 0};
    if (flg & 0x20) {
      // A preset dictionary, which only its four-byte id names.
      bits_.refill();
      bits_.drop(32);
      return {bits_.overrun() ? Outcome::NeedInput : Outcome::Bad, 0};
    }
    for (bool last = false; !last;) {
      bits_.refill();
      last = bits_.take(1);
      const std::uint32_t type = bits_.take(2);
      Outcome o;
      if (type == 0) {
        o = stored();
      } else if (type == 1) {
        static const FixedCodes fixed;
        o = codes(fixed.lengths, fixed.distances);
      } else if (type == 2) {
        o = dynamic();
      } else {
        o = fail();
      }
      if (o != Outcome::End) return {o, at_};  // End here: the end of a block
    }
    // zlib waits for the four bytes of the trailer before it reports the end.
    bits_.align();
    bits_.refill();
    bits_.drop(32);
    if (bits_.overrun()) return {Outcome::NeedInput, at_};
    return {Outcome::End, at_};
  }

 private:
  Outcome fail() const { return bits_.overrun() ? Outcome::NeedInput : Outcome::Bad; }

  Outcome stored() {
    bits_.align();
    bits_.refill();
    const std::uint32_t len = bits_.take(16), nlen = bits_.take(16);
    if (bits_.overrun()) return Outcome::NeedInput;
    if (len != (~nlen & 0xffff)) return Outcome::Bad;
    // zlib copies what it has: a block longer than the room fills it, unless
    // the input ends first.
    if (len > out_.size() - at_) return bits_.bytes_left() > out_.size() - at_ ? Outcome::Full : Outcome::NeedInput;
    // In pieces, so that the caller is asked as often as in coded blocks.
    for (std::size_t left = len; left > 0;) {
      const std::size_t n = std::min(left, next_check_ > at_ ? next_check_ - at_ : 1);
      if (!bits_.copy(out_.data() + at_, n)) return Outcome::NeedInput;
      at_ += n;
      left -= n;
      if (at_ >= next_check_ && checkpoint()) return Outcome::Stopped;
    }
    return Outcome::End;
  }

  Outcome dynamic() {
    bits_.refill();
    const unsigned nlen = bits_.take(5) + 257, ndist = bits_.take(5) + 1, ncode = bits_.take(4) + 4;
    if (nlen > 286 || ndist > 30) return fail();
    std::uint8_t lengths[286 + 30];
    std::uint8_t code_lengths[19] = {};
    for (unsigned i = 0; i < ncode; ++i) {
      bits_.refill();
      code_lengths[kCodeLengthOrder[i]] = static_cast<std::uint8_t>(bits_.take(3));
    }
    CodeLengthCode cl;
    if (!cl.build(code_lengths, 19, CodeLengthCode::kCodeLengths)) return fail();
    if (std::all_of(code_lengths, code_lengths + 19, [](std::uint8_t l) { return l == 0; })) {
      // zlib reads every length as 0 from one bit each, then finds no
      // end-of-block code.
      for (unsigned i = 0; i < nlen + ndist; ++i) {
        bits_.refill();
        bits_.drop(1);
      }
      return fail();
    }
    // Counted as they come: how many codes of each length each code has,
    // and which symbols have one.
    std::array<std::uint16_t, kMaxBits + 1> counts[2] = {};
    std::uint16_t present[286 + 30];
    unsigned npresent = 0, nlit_present = 0;
    const auto set = [&](unsigned i, std::uint8_t value) {
      lengths[i] = value;
      if (!value) return;
      ++counts[i >= nlen][value];
      present[npresent++] = static_cast<std::uint16_t>(i >= nlen ? i - nlen : i);
      nlit_present += i < nlen;
    };
    for (unsigned i = 0; i < nlen + ndist;) {
      bits_.refill();
      const int sym = cl.decode(bits_);
      if (sym < 0) return fail();
      if (sym < 16) {
        set(i++, static_cast<std::uint8_t>(sym));
        continue;
      }
      unsigned repeat;
      std::uint8_t value = 0;
      if (sym == 16) {
        repeat = 3 + bits_.take(2);  // read before the check, as zlib does
        if (i == 0) return fail();
        value = lengths[i - 1];
      } else if (sym == 17) {
        repeat = 3 + bits_.take(3);
      } else {
        repeat = 11 + bits_.take(7);
      }
      if (i + repeat > nlen + ndist) return fail();
      if (value) {
        for (unsigned k = 0; k < repeat; ++k) set(i + k, value);
      } else {
        std::fill(lengths + i, lengths + i + repeat, std::uint8_t{0});
      }
      i += repeat;
    }
    if (bits_.overrun()) return Outcome::NeedInput;
    if (lengths[256] == 0) return Outcome::Bad;  // no end-of-block code
    LengthCode lit;
    DistanceCode dist;
    if (!lit.build(lengths, {present, nlit_present}, counts[0], LengthCode::kLengths)) return Outcome::Bad;
    if (!dist.build(lengths + nlen, {present + nlit_present, npresent - nlit_present}, counts[1],
                    DistanceCode::kDistances))
      return Outcome::Bad;
    return codes(lit, dist);
  }

  Outcome codes(const LengthCode& lit, const DistanceCode& dist) {
    // The bit buffer and the output position live in locals here: every
    // byte stored could alias members, which would then be stored and
    // reloaded around each one. `sync` puts them back on every way out.
    Bits bits = bits_;
    std::size_t at = at_;
    const auto sync = [&](Outcome o) {
      bits_ = bits;
      at_ = at;
      return o;
    };
    const auto fail_here = [&] { return sync(bits.overrun() ? Outcome::NeedInput : Outcome::Bad); };
    std::uint8_t* const out = out_.data();
    const std::size_t size = out_.size();
    for (;;) {
      // 56 bits hold three codes of up to 15 bits: commits are mostly
      // literals, taken up to three at a time between refills.
      bits.refill();
      int sym = lit.decode(bits);
      for (int more = 2; sym >= 0 && sym < 256; --more) {
        if (at == size) return sync(bits.overrun() ? Outcome::NeedInput : Outcome::Full);
        out[at++] = static_cast<std::uint8_t>(sym);
        if (more == 0) break;
        sym = lit.decode(bits);
      }
      if (sym < 0) return fail_here();
      if (sym > 256) {
        // A length code: its extra bits, the distance code and its extra
        // bits take at most 5 + 15 + 13 bits.
        bits.refill();
        const unsigned li = static_cast<unsigned>(sym) - 257;
        if (li >= 29) return fail_here();
        const unsigned len = kLengthBase[li] + bits.take(kLengthExtra[li]);
        const int dsym = dist.decode(bits);
        if (dsym < 0 || dsym >= 30) return fail_here();
        const std::size_t distance = kDistanceBase[dsym] + bits.take(kDistanceExtra[dsym]);
        if (bits.overrun()) return sync(Outcome::NeedInput);
        if (distance > at) return sync(Outcome::Bad);  // before the start: no dictionary
        if (len > size - at) return sync(Outcome::Full);
        // Byte by byte: a match may overlap what it copies.
        const std::uint8_t* from = out + at - distance;
        std::uint8_t* to = out + at;
        for (unsigned i = 0; i < len; ++i) to[i] = from[i];
        at += len;
      } else if (sym == 256) {
        if (bits.overrun()) return sync(Outcome::NeedInput);
        sync(Outcome::End);
        return checkpoint() ? Outcome::Stopped : Outcome::End;
      }
      if (at >= next_check_) {
        if (bits.overrun()) return sync(Outcome::NeedInput);
        sync(Outcome::End);
        if (checkpoint()) return Outcome::Stopped;
      }
    }
  }

  // Asks the caller whether the output so far is enough; the next time is
  // a quarter further on, so that asking stays linear in the output.
  bool checkpoint() {
    next_check_ = stop_.enough ? at_ + std::max<std::size_t>(64, at_ / 4) : SIZE_MAX;
    return stop_.enough && stop_.enough(stop_.context, {reinterpret_cast<const char*>(out_.data()), at_});
  }

  Bits bits_;
  std::span<std::uint8_t> out_;
  Stop stop_;
  std::size_t at_ = 0;
  std::size_t next_check_;
};

}  // namespace

Result zlib(std::span<const std::uint8_t> in, std::span<std::uint8_t> out, Stop stop) {
  return Decoder(in, out, stop).run();
}

}  // namespace seltra::inflate
