/*
 * Pins the exact hunks shown for a change. A table of old and new texts goes through
 * patch_contents, while a second test hands ready-made engine hunks to a Collector, with no
 * diffing involved. Both compare whole vectors, so headers, kinds, trimmed texts and order must
 * all match.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "seltra/diff.hpp"

namespace {

using seltra::Hunk;
using seltra::Line;
using seltra::LineKind;
using seltra::diff::Collector;
using seltra::diff::patch_contents;

constexpr LineKind C = LineKind::Context, A = LineKind::Added, R = LineKind::Removed;

// Stands in place of line hunks when either side holds a NUL; equal contents still give no hunk.
const Hunk kBinary{"binary file", {}, std::nullopt};

struct Case {
  const char* name;
  std::string old_text, new_text;
  std::vector<Hunk> want;
};

TEST(PatchContents, Cases) {
  // The NUL sits at offset 1048576, so a scan of just a leading block would miss it.
  const std::string nul_far_in = std::string(1 << 20, 'x') + '\0' + "tail\n";
  // Lines are compared raw but shown trimmed at the end, hence "x" removed and "x" added. Strings
  // with a NUL need explicit lengths, and "\xFF" "b" is split because the escape would swallow the
  // b.
  const Case cases[] = {
      {"equal", "a\nb\n", "a\nb\n", {}},
      {"both empty", "", "", {}},
      {"added file", "", "one\ntwo\n", {{"@@ -1,0 +1,2 @@", {{"one", A}, {"two", A}}, {}}}},
      {"deleted file", "one\n", "", {{"@@ -1,1 +1,0 @@", {{"one", R}}, {}}}},
      {"both counts written even when 1",
       "a\n",
       "b\n",
       {{"@@ -1,1 +1,1 @@", {{"a", R}, {"b", A}}, {}}}},
      {"nul at the end of the old side", std::string("text\n\0", 6), "text\n", {kBinary}},
      {"nul far into the new side", "text\n", nul_far_in, {kBinary}},
      {"nul on both sides", std::string("\0", 1), std::string("\0\0", 2), {kBinary}},
      {"equal binary contents", std::string("a\0", 2), std::string("a\0", 2), {}},
      {"trailing spaces only",
       "keep\nx  \n",
       "keep\nx\n",
       {{"@@ -1,2 +1,2 @@", {{"keep", C}, {"x", R}, {"x", A}}, {}}}},
      {"carriage return only", "x\r\n", "x\n", {{"@@ -1,1 +1,1 @@", {{"x", R}, {"x", A}}, {}}}},
      {"lost final line feed", "x\n", "x", {{"@@ -1,1 +1,1 @@", {{"x", R}, {"x", A}}, {}}}},
      {"white space only, unicode included",
       "a\n",
       "a\n \t\xC2\xA0\xE3\x80\x80\n",
       {{"@@ -1,1 +1,2 @@", {{"a", C}, {"", A}}, {}}}},
      {"leading white space kept", "", "\t  x \n", {{"@@ -1,0 +1,1 @@", {{"\t  x", A}}, {}}}},
      {"invalid utf-8",
       "",
       "a\xFF"
       "b\xE2\x82\n",
       {{"@@ -1,0 +1,1 @@",
         {{"a\xEF\xBF\xBD"
           "b\xEF\xBF\xBD",
           A}},
         {}}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(patch_contents(c.old_text, c.new_text), c.want);
  }
}

TEST(Collector, TurnsEngineHunksIntoDisplayHunksInOrder) {
  Collector collector;
  // Header numbers are passed through, not recounted: two old-side lines still print as 12,3.
  collector.add({12,
                 3,
                 14,
                 0,
                 {{seltra::linediff::Op::Removed, "gone \r\n"},
                  {seltra::linediff::Op::Context, "same\n"},
                  {seltra::linediff::Op::Added, "new"}}});
  // A hunk without lines keeps its header.
  collector.add({40, 0, 41, 0, {}});
  const std::vector<Hunk> want = {
      {"@@ -12,3 +14,0 @@", {{"gone", R}, {"same", C}, {"new", A}}, std::nullopt},
      {"@@ -40,0 +41,0 @@", {}, std::nullopt},
  };
  EXPECT_EQ(collector.hunks, want);
}

}  // namespace
