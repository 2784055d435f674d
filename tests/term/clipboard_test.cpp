// The clipboard request: OSC 52 with the text in base64.

#include <gtest/gtest.h>

#include "term/terminal.hpp"

namespace {

TEST(Clipboard, TextGoesOutInBase64BetweenOscAndSt) {
  struct Case {
    std::string text, digits;
  };
  const Case cases[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foobar", "Zm9vYmFy"},
      // Control bytes and high bytes turn into digits like any other.
      {std::string("\x1b]\x07\xff\x00", 5), "G10H/wA="},
      {"0123456789abcdef0123456789abcdef01234567",
       "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWYwMTIzNDU2Nw=="},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(term::clipboard_sequence(c.text), "\x1b]52;c;" + c.digits + "\x1b\\") << c.text;
  }
}

}  // namespace
