#include "seltra/text.hpp"

#include <gtest/gtest.h>

namespace {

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
