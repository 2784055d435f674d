/*
 * Runs the decoder over streams whose right answer is known and checks both the outcome it reports
 * and the bytes it writes. The valid streams come from compressing samples() with zlib's levels
 * and strategies; the others are cut short, built by hand or damaged at random, and for the last
 * two kinds zlib_reference gives the verdict to match. The caller owns the output buffer and its
 * size is the room the decoder has, so the tests choose that size with care. Random data comes
 * from fixed seeds, which keeps a failure repeatable.
 */
#include "seltra/inflate.hpp"

#include <gtest/gtest.h>
#include <zlib.h>

#include <random>
#include <string>
#include <vector>

#include "inflate_reference.hpp"
#include "seltra/commit_text.hpp"

namespace seltra::inflate {
namespace {

using Bytes = std::vector<std::uint8_t>;
using testsupport::compressed;
using testsupport::zlib_reference;

Bytes bytes(const std::string& s) { return Bytes(s.begin(), s.end()); }

// Inputs of the kinds deflate treats differently: nothing, short text that
// fixed codes suit, text with repeats far and near, bytes that do not
// compress (stored blocks), long runs.
std::vector<Bytes> samples() {
  // A fixed seed makes the samples the same on each call, so every test that walks them sees the
  // same data.
  std::mt19937 rng(1);
  std::vector<Bytes> out = {{}, bytes("a"), bytes("tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\n")};
  std::string commit =
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nparent 1111111111111111111111111111111111111111\n"
      "author A U Thor <a@example.com> 1700000000 +0100\ncommitter C O Mitter <c@example.com> 1700000100 +0000\n\n"
      "Subject of the change\n\nA body that says why, over a few lines of text, with words\nthat come back: "
      "the change, the reason, the change again.\n";
  out.push_back(bytes(commit));
  std::string text;
  for (int i = 0; i < 3000; ++i) text += "line " + std::to_string(rng() % 500) + " of some text\n";
  out.push_back(bytes(text));
  // 70000 bytes is more than the 65535 that one stored block can hold, so storing this sample
  // takes at least two blocks.
  Bytes noise(70000);
  for (auto& b : noise) b = static_cast<std::uint8_t>(rng());
  out.push_back(noise);
  out.push_back(Bytes(100000, 'x'));
  return out;
}

TEST(Inflate, GivesWhatWasDeflatedAtEveryLevelAndStrategy) {
  for (const Bytes& data : samples()) {
    for (int level = 0; level <= 9; ++level) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FILTERED, Z_HUFFMAN_ONLY, Z_RLE, Z_FIXED}) {
        SCOPED_TRACE(::testing::Message() << data.size() << " bytes, level " << level << ", strategy " << strategy);
        const Bytes z = compressed(data, level, strategy);
        // The buffer has exactly the room needed, none to spare: a full buffer at the end of the
        // stream must still give End, not Full. For the empty sample that means End with no room
        // at all.
        Bytes out(data.size());
        const auto got = zlib(z, out);
        ASSERT_EQ(got.outcome, Outcome::End);
        ASSERT_EQ(got.produced, data.size());
        ASSERT_EQ(out, data);
        // One byte too little must give Full. The empty sample is left out because size() - 1
        // would wrap around to a huge number.
        if (!data.empty()) {
          Bytes small(data.size() - 1);
          EXPECT_EQ(zlib(z, small).outcome, Outcome::Full);
        }
      }
    }
  }
}

TEST(Inflate, EveryTruncatedStreamNeedsInput) {
  for (const Bytes& data : samples()) {
    // Each prefix is decoded from its start, so the work grows with the square of the stream's
    // length; only the short samples are worth it.
    if (data.size() > 5000) continue;
    for (int level : {0, 1, 6, 9}) {
      const Bytes z = compressed(data, level, Z_DEFAULT_STRATEGY);
      Bytes out(data.size());
      // The cuts run from no input at all to all but the last byte. The last few fall in the
      // four-byte checksum after the data, where the output is already complete and the buffer
      // full, yet the answer must still be NeedInput.
      for (std::size_t n = 0; n < z.size(); ++n) {
        const auto got = zlib(std::span(z).first(n), out);
        ASSERT_EQ(got.outcome, Outcome::NeedInput) << data.size() << " bytes, level " << level << ", cut at " << n;
      }
    }
  }
}

TEST(Inflate, StopsOnceTheCallerHasEnough) {
  std::mt19937 rng(2);
  std::string body;
  // The letters hold no line feed or space, so the body is one long line and the summary is
  // settled well before it.
  for (int i = 0; i < 20000; ++i) body.push_back(static_cast<char>('a' + rng() % 26));
  const std::string commit =
      "tree 4b825dc642cb6eb9a060e54bf8d69288fbee4904\nauthor A <a@example.com> 1700000000 +0100\n"
      "committer C <c@example.com> 1700000100 +0000\n\nSubject\n\n" + body;
  const Bytes data = bytes(commit);
  const Stop stop{[](const void*, std::string_view produced) { return commit_text::holds_summary(produced); }, nullptr};
  for (int level : {0, 1, 6, 9}) {
    SCOPED_TRACE(level);
    Bytes out(data.size());
    const auto got = zlib(compressed(data, level, Z_DEFAULT_STRATEGY), out, stop);
    ASSERT_EQ(got.outcome, Outcome::Stopped);
    // The text before the body is 143 bytes of about 20000. The bound leaves room to run somewhat
    // past the summary before stopping, but not to decode the whole body.
    EXPECT_LT(got.produced, 1024u);
    EXPECT_TRUE(commit_text::holds_summary({reinterpret_cast<const char*>(out.data()), got.produced}));
    EXPECT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(got.produced), data.begin()));
  }
  // A caller that never has enough gets everything.
  const Stop never{[](const void*, std::string_view) { return false; }, nullptr};
  Bytes out(data.size());
  EXPECT_EQ(zlib(compressed(data, 6, Z_DEFAULT_STRATEGY), out, never).outcome, Outcome::End);
  EXPECT_EQ(out, data);
}

TEST(Inflate, RefusesWhatZlibRefuses) {
  const Bytes ok = compressed(bytes("some text, some text"), 6, Z_DEFAULT_STRATEGY);
  // Returns a changed copy, so `ok` stays intact for other uses.
  const auto with = [&](std::size_t at, std::uint8_t value) {
    Bytes b = ok;
    b[at] = value;
    return b;
  };
  // Apart from the first, the headers are multiples of 31, so they pass the header check and the
  // fault named is the one that counts. In the last case 0x03 sets the final bit and the fixed
  // type; its five zero bits and the low two bits of 0x02 form 0000001, symbol 257, a match of
  // length 3. The next five zero bits are distance 1, with no byte written yet.
  const struct {
    const char* what;
    Bytes stream;
  } cases[] = {
      {"header check", with(1, static_cast<std::uint8_t>(ok[1] + 1))},
      {"method 7", {0x77, 0x85}},              // 0x7785 % 31 == 0
      {"window of 64 KiB", {0x88, 0x1c}},      // CINFO 8
      {"preset dictionary", {0x78, 0xbb, 0, 0, 0, 1}},  // FDICT set, then its id
      {"block type 3", {0x78, 0x9c, 0x07}},
      {"stored lengths that disagree", {0x78, 0x9c, 0x01, 0x05, 0x00, 0x00, 0x00}},
      // A fixed block whose first symbol is a match: nothing to copy from.
      {"distance too far back", {0x78, 0x9c, 0x03, 0x02, 0x00}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    Bytes out(64);
    const auto got = zlib(c.stream, out);
    EXPECT_EQ(got.outcome, Outcome::Bad);
    // Asking zlib as well proves that the case itself is a bad stream, not just one this decoder
    // dislikes.
    EXPECT_EQ(zlib_reference(c.stream, out.size()).outcome, Outcome::Bad) << "zlib disagrees";
  }
}

// Damaged streams decode here exactly as zlib decodes them: the same
// outcome, and the same bytes as far as both got.
TEST(Inflate, DamagedStreamsAgreeWithZlib) {
  std::mt19937 rng(3);
  int cases = 0;
  for (const Bytes& data : samples()) {
    if (data.size() > 5000 || data.empty()) continue;
    for (int level : {1, 6, 9}) {
      for (int strategy : {Z_DEFAULT_STRATEGY, Z_FIXED}) {
        const Bytes z = compressed(data, level, strategy);
        for (int k = 0; k < 150; ++k, ++cases) {
          Bytes damaged = z;
          const int changes = 1 + static_cast<int>(rng() % 3);
          // Offsets start at 2 to leave the header alone, so the damage lands in the blocks or the
          // checksum. The XOR value is 1 to 255, never 0, so each change alters its byte, though
          // two changes may hit the same one.
          for (int c = 0; c < changes; ++c) damaged[2 + rng() % (damaged.size() - 2)] ^= static_cast<std::uint8_t>(1 + rng() % 255);
          // Half the cases get 100 bytes extra, so that a damaged stream which decodes to more
          // than the original can run on instead of stopping at Full.
          const std::size_t room = data.size() + (rng() % 2 ? 0 : 100);
          Bytes out(room);
          const auto got = zlib(damaged, out);
          const auto want = zlib_reference(damaged, room);
          ASSERT_EQ(got.outcome, want.outcome) << "case " << cases;
          // When decoding fails, the two may have written different amounts before noticing, so
          // only the shared length is compared. At End the sizes must match too.
          const std::size_t common = std::min(got.produced, want.out.size());
          ASSERT_TRUE(std::equal(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(common), want.out.begin()))
              << "case " << cases;
          if (got.outcome == Outcome::End) {
            ASSERT_EQ(got.produced, want.out.size());
          }
        }
      }
    }
  }
  // Guards against the filters above skipping nearly everything. Three samples, three levels, two
  // strategies and 150 rounds give 2700 cases.
  EXPECT_GT(cases, 1000);
}

}  // namespace
}  // namespace seltra::inflate
