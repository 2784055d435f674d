/*
 * Pins how UTF-8 is stepped through, repaired and searched from its end. A decoding step reports a
 * kind, a code point and how many bytes to advance; for bad input the length covers the longest
 * prefix that could have begun a character, or one byte. The lossy conversion is held to the same
 * division, with one replacement for each such piece.
 */
#include "base/utf8.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using namespace seltra::base;
using Kind = utf8::Step::Kind;

// U+FFFD in UTF-8, the text expected in place of each bad piece.
const std::string R = "\xEF\xBF\xBD";

TEST(Utf8Decode, StepsThroughCharactersAndMaximalInvalidSubparts) {
  struct Case {
    const char* name;
    std::string in;
    Kind kind;
    char32_t cp;
    std::size_t len;
  };
  // E2 86 followed by x is Invalid with length 2, so the x is left for the next step. F0 9F 98 at
  // the end of the input is Truncated instead, since more bytes could still complete it.
  const Case cases[] = {
      {"ascii", "a", Kind::Ok, U'a', 1},
      {"two bytes", "\xC3\xA9", Kind::Ok, U'\u00E9', 2},
      {"three bytes", "\xE2\x86\x92", Kind::Ok, U'\u2192', 3},
      {"four bytes", "\xF0\x9F\x98\x80", Kind::Ok, U'\U0001F600', 4},
      {"lowest of four bytes", "\xF0\x90\x80\x80", Kind::Ok, U'\U00010000', 4},
      {"highest scalar", "\xF4\x8F\xBF\xBF", Kind::Ok, U'\U0010FFFF', 4},
      {"lone continuation", "\x80", Kind::Invalid, utf8::kReplacement, 1},
      {"overlong two-byte lead", "\xC0\xAF", Kind::Invalid, utf8::kReplacement, 1},
      {"overlong three bytes", "\xE0\x80\x80", Kind::Invalid, utf8::kReplacement, 1},
      {"surrogate", "\xED\xA0\x80", Kind::Invalid, utf8::kReplacement, 1},
      {"above U+10FFFF", "\xF4\x90\x80\x80", Kind::Invalid, utf8::kReplacement, 1},
      {"broken after two of three", "\xE2\x86x", Kind::Invalid, utf8::kReplacement, 2},
      {"ends inside a character", "\xF0\x9F\x98", Kind::Truncated, utf8::kReplacement, 3},
      {"invalid lead", "\xFF", Kind::Invalid, utf8::kReplacement, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const utf8::Step step = utf8::decode(c.in, 0);
    EXPECT_EQ(step.kind, c.kind);
    EXPECT_EQ(step.cp, c.cp);
    EXPECT_EQ(step.len, c.len);
    // Bad input decodes to the replacement character, so encoding it again would not give the
    // input back.
    if (c.kind == Kind::Ok) {
      std::string encoded;
      utf8::append(encoded, c.cp);
      EXPECT_EQ(encoded, c.in);
    }
  }
}

TEST(Utf8DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  // ED may not be followed by A0, so the surrogate's three bytes fail one by one and give three
  // replacements, while the cut E2 86 gives one.
  const Case cases[] = {
      {"ascii", "plain text", "plain text"},
      {"valid multibyte", "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80",
       "caf\xC3\xA9 \xE2\x86\x92 \xF0\x9F\x98\x80"},
      {"lone continuation",
       "a\x80"
       "b",
       "a" + R + "b"},
      {"latin-1 byte", "caf\xE9", "caf" + R},
      {"truncated 3-byte sequence is one replacement",
       "\xE2\x86"
       "x",
       R + "x"},
      {"truncated at end", "ab\xF0\x9F\x98", "ab" + R},
      {"overlong 2-byte lead", "\xC0\xAF", R + R},
      {"surrogate", "\xED\xA0\x80", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"invalid lead bytes", "\xFE\xFF", R + R},
      {"nul kept", std::string("a\0b", 3), std::string("a\0b", 3)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(utf8::decode_lossy(c.in), c.out);
    // No input here contains U+FFFD itself, so the output equals the input exactly when nothing
    // had to be replaced.
    EXPECT_EQ(utf8::is_valid(c.in), c.in == c.out);
    EXPECT_TRUE(utf8::is_valid(utf8::decode_lossy(c.in)));
  }
}

TEST(Utf8LastStart, FindsTheLastCharacter) {
  EXPECT_EQ(utf8::last_start(""), 0u);
  EXPECT_EQ(utf8::last_start("ab"), 1u);
  EXPECT_EQ(utf8::last_start("a\xC3\xA9"), 1u);
  EXPECT_EQ(utf8::last_start("a\xF0\x9F\x98\x80"), 1u);
  EXPECT_EQ(utf8::last_start("\xE2\x86\x92"), 0u);
}

}  // namespace
