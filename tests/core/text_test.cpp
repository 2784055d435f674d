#include "seltra/text.hpp"

#include <gtest/gtest.h>

namespace {

using seltra::text::decode_lossy;

TEST(DecodeLossy, ReplacesEachMaximalInvalidSubpart) {
  struct Case {
    const char* name;
    std::string in;
    std::string out;
  };
  const std::string R = "\xEF\xBF\xBD";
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
    EXPECT_EQ(decode_lossy(c.in), c.out);
    EXPECT_TRUE(seltra::text::is_valid_utf8(decode_lossy(c.in)));
  }
}

TEST(Trim, RemovesUnicodeWhiteSpaceAtTheEnds) {
  using seltra::text::trim;
  using seltra::text::trim_end;
  EXPECT_EQ(trim("  \t a b \r\n"), "a b");
  EXPECT_EQ(trim_end("  x \xC2\xA0\xE3\x80\x80"), "  x");  // no-break space, ideographic space
  EXPECT_EQ(trim("\xE2\x80\x8B"
                 "x"),
            "\xE2\x80\x8B"
            "x");  // zero-width space is not white space
  EXPECT_EQ(trim(" \n "), "");
  EXPECT_EQ(trim_end("\xC3\xA9 "), "\xC3\xA9");
}

}  // namespace
