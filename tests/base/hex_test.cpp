/*
 * Checks hex text against bytes in both directions, including that the input must have exactly two
 * digits for each output byte.
 */
#include "base/hex.hpp"

#include <gtest/gtest.h>

#include <array>
#include <string>

namespace {

using namespace seltra::base;

TEST(Hex, DecodesEitherCaseAndEncodesLowerCase) {
  std::array<std::uint8_t, 4> bytes{};
  ASSERT_TRUE(hex::decode("00fF9a7B", bytes));
  EXPECT_EQ(bytes, (std::array<std::uint8_t, 4>{0x00, 0xFF, 0x9A, 0x7B}));
  // Sized beforehand because encode writes through a bare pointer: 4 bytes need 8 characters.
  std::string text(8, '?');
  hex::encode(bytes, text.data());
  EXPECT_EQ(text, "00ff9a7b");
}

TEST(Hex, RejectsOtherLengthsAndNonDigits) {
  std::array<std::uint8_t, 2> bytes{};
  for (const char* bad : {"", "abc", "abcde", "abcg", "ab c", "-1ab", "0x12", "ab\xC3\xA9"}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(hex::decode(bad, bytes));
  }
  // Every byte value outside the digits, in each position.
  for (int c = 0; c < 256; ++c) {
    const bool digit = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
    for (std::size_t at = 0; at < 4; ++at) {
      // Starting again from valid digits leaves one character under test, so a refusal can come
      // from that position alone.
      std::string text = "0000";
      text[at] = static_cast<char>(c);
      EXPECT_EQ(hex::decode(text, bytes), digit) << "byte " << c << " at " << at;
    }
  }
}

}  // namespace
