/*
 * Compares the hunks diff() returns with results worked out by hand. In the small cases numbered()
 * builds inputs whose lines carry their own number, and render() turns the hunks into one string,
 * so a whole result is checked in a single comparison. The larger tests build their texts in loops
 * and check positions and counts in the hunk directly. Hunk lines point into the two input texts,
 * so those texts must outlive every use of the hunks.
 */
#include "seltra/linediff.hpp"

#include <gtest/gtest.h>

#include <string>

namespace {

using seltra::linediff::diff;
using seltra::linediff::Hunk;
using seltra::linediff::Op;

// Hunks as unified-diff text; a line without a line feed is followed by
// "\ no newline".
std::string render(const std::vector<Hunk>& hunks) {
  std::string out;
  for (const Hunk& h : hunks) {
    // Both counts are written out even when they are 1, so the expected strings say "@@ -1,1 +1,1
    // @@" where git would shorten it.
    out += "@@ -" + std::to_string(h.old_start) + "," + std::to_string(h.old_count) + " +" +
           std::to_string(h.new_start) + "," + std::to_string(h.new_count) + " @@\n";
    for (const auto& line : h.lines) {
      out += line.op == Op::Added ? '+' : line.op == Op::Removed ? '-' : ' ';
      out += line.bytes;
      // The bytes carry their own line feed. A line without one gets it here together with the
      // marker, which keeps "b" and "b\n" apart in the expected text.
      if (!line.bytes.ends_with('\n')) out += "\n\\ no newline\n";
    }
  }
  return out;
}

// Lines "1\n" to "n\n", with the lines numbered in `changed` replaced by
// their number in words.
std::string numbered(int n, std::initializer_list<int> changed = {}) {
  std::string s;
  for (int i = 1; i <= n; ++i) {
    bool is_changed = false;
    // A number outside 1 to n matches no line and has no effect. For example, numbered(3, {2})
    // gives "1\nline 2 changed\n3\n".
    for (int c : changed) is_changed |= c == i;
    s += is_changed ? "line " + std::to_string(i) + " changed\n" : std::to_string(i) + "\n";
  }
  return s;
}

// One row of the table: `want` is the exact output of render(), and empty when the texts are
// equal.
struct Case {
  const char* name;
  std::string old_text, new_text, want;
};

TEST(Linediff, SmallCases) {
  const Case cases[] = {
      {"both empty", "", "", ""},
      {"equal", "a\nb\n", "a\nb\n", ""},
      {"added file", "", "a\nb\nc", "@@ -1,0 +1,3 @@\n+a\n+b\n+c\n\\ no newline\n"},
      {"deleted file", "a\nb\n", "", "@@ -1,2 +1,0 @@\n-a\n-b\n"},
      {"line 5 of 10", numbered(10), numbered(10, {5}),
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+line 5 changed\n 6\n 7\n 8\n"},
      {"first line", numbered(10), numbered(10, {1}),
       "@@ -1,4 +1,4 @@\n-1\n+line 1 changed\n 2\n 3\n 4\n"},
      {"last line", numbered(10), numbered(10, {10}),
       "@@ -7,4 +7,4 @@\n 7\n 8\n 9\n-10\n+line 10 changed\n"},
      {"gap of 6 lines shares a hunk", numbered(20), numbered(20, {5, 12}),
       "@@ -2,14 +2,14 @@\n 2\n 3\n 4\n-5\n+line 5 changed\n 6\n 7\n 8\n 9\n 10\n 11\n"
       "-12\n+line 12 changed\n 13\n 14\n 15\n"},
      {"gap of 7 lines splits", numbered(20), numbered(20, {5, 13}),
       "@@ -2,7 +2,7 @@\n 2\n 3\n 4\n-5\n+line 5 changed\n 6\n 7\n 8\n"
       "@@ -10,7 +10,7 @@\n 10\n 11\n 12\n-13\n+line 13 changed\n 14\n 15\n 16\n"},
      {"removed lines before added ones", "a\nb\nc\nd\n", "a\nX\nY\nd\n",
       "@@ -1,4 +1,4 @@\n a\n-b\n-c\n+X\n+Y\n d\n"},
      {"insertion", "a\nb\n", "a\nnew\nb\n", "@@ -1,2 +1,3 @@\n a\n+new\n b\n"},
      {"lost final line feed", "a\nb\n", "a\nb", "@@ -1,2 +1,2 @@\n a\n-b\n+b\n\\ no newline\n"},
      {"gained final line feed", "a", "a\n", "@@ -1,1 +1,1 @@\n-a\n\\ no newline\n+a\n"},
      {"carriage return", "a\r\nb\n", "a\nb\n", "@@ -1,2 +1,2 @@\n-a\r\n+a\n b\n"},
      {"trailing spaces", "x \ny\n", "x\ny\n", "@@ -1,2 +1,2 @@\n-x \n+x\n y\n"},
      {"white-space-only lines", "a\n \n\t\nb\n", "a\n\n\nb\n",
       "@@ -1,4 +1,4 @@\n a\n- \n-\t\n+\n+\n b\n"},
      {"function added between two functions",
       "int a()\n{\n\treturn 1;\n}\n\n/* helper */\nint c()\n{\n\treturn 3;\n}\n",
       "int a()\n{\n\treturn 1;\n}\n\n/* helper */\nint b()\n{\n\treturn 2;\n}\n\n"
       "/* helper */\nint c()\n{\n\treturn 3;\n}\n",
       "@@ -3,6 +3,12 @@\n \treturn 1;\n }\n \n+/* helper */\n+int b()\n+{\n+\treturn 2;\n+}\n+\n"
       " /* helper */\n int c()\n {\n"},
      {"block added inside an indented block",
       "void f()\n{\n\tfor (;;) {\n\t\tif (ok) {\n\t\t\ta();\n\t\t}\n\t}\n}\n",
       "void f()\n{\n\tfor (;;) {\n\t\tif (ok) {\n\t\t\tb();\n\t\t}\n\t\tif (ok) {\n\t\t\ta();\n"
       "\t\t}\n\t}\n}\n",
       "@@ -1,6 +1,9 @@\n void f()\n {\n \tfor (;;) {\n+\t\tif (ok) {\n+\t\t\tb();\n+\t\t}\n"
       " \t\tif (ok) {\n \t\t\ta();\n \t\t}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(render(diff(c.old_text, c.new_text)), c.want);
  }
}

TEST(Linediff, LinesAreViewsIntoTheInputs) {
  const std::string old_text = "keep\nold\n", new_text = "keep\nnew\n";
  const auto hunks = diff(old_text, new_text);
  // The size checks are ASSERTs because the lines below index into the hunk and must not run if it
  // is shorter.
  ASSERT_EQ(hunks.size(), 1u);
  ASSERT_EQ(hunks[0].lines.size(), 3u);
  // "keep\n" takes five bytes, so the second line starts at offset 5 in both texts. A removed line
  // points into the old text and an added one into the new; comparing addresses rather than
  // contents would catch a copy.
  EXPECT_EQ(hunks[0].lines[1].bytes.data(), old_text.data() + 5);
  EXPECT_EQ(hunks[0].lines[2].bytes.data(), new_text.data() + 5);
}

TEST(Linediff, ContextWidthIsAParameter) {
  // The temporary texts live until the end of the full expression, so render() can still read
  // them. Keeping the hunks in a variable for a later statement would leave their lines dangling.
  EXPECT_EQ(render(diff(numbered(10), numbered(10, {5}), 1)),
            "@@ -4,3 +4,3 @@\n 4\n-5\n+line 5 changed\n 6\n");
  // Without context a pure insertion has no old lines; its old start is the
  // index of the line it comes before, plus one.
  EXPECT_EQ(render(diff("a\nb\nc\n", "a\nb\nnew\nc\n", 0)), "@@ -3,0 +3,1 @@\n+new\n");
}

// Git gives up on a region when more than 64 distinct old lines of it fall
// into one bucket of its table ("unable to generate diff"); the engine diffs
// that region with the Myers algorithm instead. Here the region is 65 old
// lines, copies of earlier lines picked so that their class ids share a
// bucket, against one new line.
TEST(Linediff, CrowdedBucketFallsBackToMyers) {
  std::string common, crowded;
  for (int i = 0; i < 9000; ++i) common += "line " + std::to_string(i) + "\n";
  // The numbers run 0, 255, 382 and so on up to 8256, all distinct and below 9000, so each is a
  // copy of a line in `common`. For each one, the quotient and remainder by 128 add up to a
  // multiple of 128: 255 is 1 * 128 + 127, and 1 + 127 is 128.
  for (int k = 0; k < 65; ++k)
    crowded += "line " + std::to_string(k * 128 + (128 - k) % 128) + "\n";
  const std::string old_text = common + crowded, new_text = common + "X\n";
  const auto hunks = diff(old_text, new_text);
  ASSERT_EQ(hunks.size(), 1u);
  const Hunk& h = hunks[0];
  // The last three common lines, 8998 to 9000, are the context. That makes 3 + 65 = 68 old lines,
  // 3 + 1 = 4 new ones and 3 + 65 + 1 = 69 entries.
  EXPECT_EQ(h.old_start, 8998u);
  EXPECT_EQ(h.old_count, 68u);
  EXPECT_EQ(h.new_start, 8998u);
  EXPECT_EQ(h.new_count, 4u);
  ASSERT_EQ(h.lines.size(), 69u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(h.lines[i].op, Op::Context);
  for (std::size_t i = 3; i < 68; ++i) EXPECT_EQ(h.lines[i].op, Op::Removed);
  EXPECT_EQ(h.lines[68].op, Op::Added);
  EXPECT_EQ(h.lines[68].bytes, "X\n");
}

TEST(Linediff, EveryLineChangedInALargeFile) {
  std::string old_text, new_text;
  for (int i = 0; i < 100000; ++i) {
    old_text += "old " + std::to_string(i) + "\n";
    new_text += "new " + std::to_string(i) + "\n";
  }
  const auto hunks = diff(old_text, new_text);
  ASSERT_EQ(hunks.size(), 1u);
  // Only the header is rendered, from a copy of the hunk without its lines, so a failure does not
  // print 200000 lines.
  EXPECT_EQ(
      render({Hunk{
          hunks[0].old_start, hunks[0].old_count, hunks[0].new_start, hunks[0].new_count, {}}}),
      "@@ -1,100000 +1,100000 @@\n");
  ASSERT_EQ(hunks[0].lines.size(), 200000u);
  // All removed lines come before the added ones, so index 99999 is the last old line and 100000
  // the first new one. No line is common to both texts, so there is no context to shift these
  // positions.
  EXPECT_EQ(hunks[0].lines[99999].bytes, "old 99999\n");
  EXPECT_EQ(hunks[0].lines[100000].bytes, "new 0\n");
}

}  // namespace
