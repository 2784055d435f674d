/*
 * Checks the parsing of git's diff text on handwritten input, without a repository or a git
 * process. split_hunks takes a whole text at once and serves as the yardstick for the two that are
 * fed in pieces: HunkSplitter, read with finish(), and FileCutter, whose files come from
 * take_ready(). Much turns on whether a hunk has a patch: the patch keeps git's exact bytes while
 * the shown lines are trimmed and repaired, and a hunk that was cut short has none.
 */
#include "worktree/hunks.hpp"

#include <gtest/gtest.h>

namespace {

using seltra::Hunk;
using seltra::LineKind;
using seltra::worktree::block_path;
using seltra::worktree::FileCutter;
using seltra::worktree::HunkSplitter;
using seltra::worktree::split_hunks;
using seltra::worktree::unquote_path;

const std::string kPreamble =
    "diff --git a/f.txt b/f.txt\nindex 1111111..2222222 100644\n--- a/f.txt\n+++ b/f.txt\n";

TEST(SplitHunks, TwoHunksEachWithItsOwnPatch) {
  // The last line is one space: a context line without text. Trimming must come after the first
  // column is taken off, or its kind would be lost.
  const std::string first = "@@ -1,2 +1,2 @@ int main()\n-old\n+new\n \n";
  // The added text ends in a backslash and the marker line begins with one; only a backslash in
  // the first column makes a marker.
  const std::string second =
      "@@ -10,1 +10,2 @@\n keep  \r\n+added\\\n\\ No newline at end of file\n";
  const auto hunks = split_hunks(kPreamble + first + second);
  ASSERT_EQ(hunks.size(), 2u);
  EXPECT_EQ(hunks[0].header, "@@ -1,2 +1,2 @@ int main()");
  EXPECT_EQ(hunks[0].lines,
            (std::vector<seltra::Line>{
                {"old", LineKind::Removed}, {"new", LineKind::Added}, {"", LineKind::Context}}));
  EXPECT_EQ(hunks[0].patch, kPreamble + first);
  // Trailing spaces and the carriage return leave the texts, never the patch.
  EXPECT_EQ(hunks[1].lines,
            (std::vector<seltra::Line>{{"keep", LineKind::Context},
                                       {"added\\", LineKind::Added},
                                       {" No newline at end of file", LineKind::Marker}}));
  EXPECT_EQ(hunks[1].patch, kPreamble + second);
}

TEST(SplitHunks, EdgeCases) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t hunks;
    std::size_t lines_of_last;
  };
  // A line that starts with two @ signs opens a hunk. That takes in the @@@ of a combined diff,
  // while the single @ of the last row is still text before the first hunk.
  const Case cases[] = {
      {"empty", "", 0, 0},
      {"no hunk (binary notice)", "diff --git a/x b/x\nBinary files a/x and b/x differ\n", 0, 0},
      {"last line without a line feed", kPreamble + "@@ -1 +1 @@\n-a\n+b", 1, 2},
      {"conflicted combined diff", "diff --cc f\n@@@ -1,1 -1,1 +1,5 @@@\n++<<<<<<< ours\n +a\n", 1,
       2},
      {"a lone @", "@\n@@\n x\n", 1, 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const auto hunks = split_hunks(c.text);
    ASSERT_EQ(hunks.size(), c.hunks);
    if (!hunks.empty()) {
      EXPECT_EQ(hunks.back().lines.size(), c.lines_of_last);
    }
  }
  // Combined diffs: the kind comes from the first column only.
  const auto cc = split_hunks("diff --cc f\n@@@ -1 -1 +1 @@@\n++both\n- ours\n +theirs\n");
  ASSERT_EQ(cc.size(), 1u);
  EXPECT_EQ(cc[0].lines, (std::vector<seltra::Line>{{"+both", LineKind::Added},
                                                    {" ours", LineKind::Removed},
                                                    {"+theirs", LineKind::Context}}));
}

TEST(SplitHunks, PiecesOfAnySizeGiveTheSameHunks) {
  // Pieces of one byte split the two-byte \xc3\xa9, and the last line has no line feed, so
  // finish() has to complete it.
  const std::string text =
      kPreamble + "@@ -1,2 +1,2 @@\n-\xc3\xa9t\xc3\xa9\n+b\xff\n@@ -9 +9 @@\n x";
  const auto whole = split_hunks(text);
  for (std::size_t piece : {1u, 2u, 3u, 7u}) {
    SCOPED_TRACE(piece);
    HunkSplitter splitter;
    for (std::size_t i = 0; i < text.size(); i += piece) splitter.feed(text.substr(i, piece));
    EXPECT_EQ(splitter.finish().hunks, whole);
  }
  EXPECT_EQ(whole[0].lines[1].text, "b\xef\xbf\xbd");  // invalid UTF-8 replaced
}

TEST(SplitHunks, KeepsOnlySoManyLinesAndCountsTheRest) {
  std::string text = kPreamble + "@@ -1,3 +1,3 @@\n-a\n+b\n c\n@@ -9,2 +9,2 @@\n-d\n+e\n";
  // The header counts towards the limit: 3 is used up by it, -a and +b, so " c" and the three
  // lines of the second hunk are left out.
  HunkSplitter splitter(3);
  splitter.feed(text);
  const auto diff = splitter.finish();
  ASSERT_EQ(diff.hunks.size(), 1u);
  EXPECT_EQ(diff.hunks[0].lines.size(), 2u);
  EXPECT_FALSE(diff.hunks[0].patch);  // cut short: no patch
  EXPECT_EQ(diff.left_out, 4u);       // " c", the second header and its two lines

  // Four lines hold the first hunk whole, so it keeps its patch though the hunk after it is
  // dropped.
  HunkSplitter exact(4);
  exact.feed(text);
  const auto fits = exact.finish();
  ASSERT_EQ(fits.hunks.size(), 1u);
  EXPECT_TRUE(fits.hunks[0].patch);
  EXPECT_EQ(fits.left_out, 3u);
}

TEST(SplitHunks, AHugeLineIsCutAndLosesThePatch) {
  const std::string huge(seltra::worktree::kLineBytes + 100, 'x');
  HunkSplitter splitter;
  splitter.feed(kPreamble + "@@ -1 +1 @@\n-a\n+");
  for (std::size_t i = 0; i < huge.size(); i += 4096) splitter.feed(huge.substr(i, 4096));
  splitter.feed("\n@@ -5 +5 @@\n-q\n");
  const auto diff = splitter.finish();
  ASSERT_EQ(diff.hunks.size(), 2u);
  // One less than the limit, because the + in the first column counts as a byte of the line but
  // isn't part of the text.
  EXPECT_EQ(diff.hunks[0].lines[1].text.size(), seltra::worktree::kLineBytes - 1);
  EXPECT_FALSE(diff.hunks[0].patch);
  EXPECT_TRUE(diff.hunks[1].patch);
}

// The text before the first hunk is kept for the patches only up to a cap:
// past it the hunks are still shown but can't be staged.
TEST(SplitHunks, APreambleOverTheCapLosesThePatches) {
  const std::string long_line = "index " + std::string(70000, 'a') + "\n";
  const auto hunks = split_hunks(kPreamble + long_line + "@@ -1 +1 @@\n-a\n+b\n");
  ASSERT_EQ(hunks.size(), 1u);
  EXPECT_EQ(hunks[0].header, "@@ -1 +1 @@");
  EXPECT_EQ(hunks[0].lines.size(), 2u);
  EXPECT_FALSE(hunks[0].patch);
}

TEST(BlockPath, HeadersOfAMultiFileDiff) {
  struct Case {
    std::string line;
    std::optional<std::string> path;
  };
  // Unquoted names have no mark between them. "a/a b/c b/a b/c" could be divided at several
  // places, but only "a b/c" makes both sides equal; a/x b/y has no such division and gives no
  // path.
  const Case cases[] = {
      {"diff --git a/f.txt b/f.txt\n", "f.txt"},
      {"diff --git a/a b/c b/a b/c\n", "a b/c"},
      {"diff --git a/dir/b b/dir/b", "dir/b"},
      {"diff --git \"a/tab\\there\" \"b/tab\\there\"\n", "tab\there"},
      {"diff --git \"a/\\303\\251\" \"b/\\303\\251\"\n", "\xc3\xa9"},
      // Bytes, not text: a name that is no UTF-8 stays apart from its look-alike.
      {"diff --git \"a/\\377\" \"b/\\377\"\n", "\xff"},
      {"diff --git \"a/q\\\"uote\" \"b/q\\\"uote\"\n", "q\"uote"},
      {"diff --cc conflicted.txt\n", "conflicted.txt"},
      {"diff --cc \"new\\nline\"\n", "new\nline"},
      {"diff --git a/x b/y\n", std::nullopt},
      {"index 123..456\n", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.line);
    EXPECT_EQ(block_path(c.line), c.path);
  }
  EXPECT_EQ(unquote_path("plain"), "plain");
  EXPECT_EQ(unquote_path("\"\\a\\b\\f\\v\\r\\\\\""), "\a\b\f\v\r\\");
}

TEST(FileCutter, CutsPerFileAsIfEachRanAlone) {
  const std::string a =
      "diff --git a/a b/a\nindex 1..2 100644\n--- a/a\n+++ b/a\n@@ -1 +1 @@\n-x\n+y\n";
  // A type change: two blocks of one path belong to one file.
  const std::string t1 =
      "diff --git a/t b/t\ndeleted file mode 100644\n--- a/t\n+++ /dev/null\n"
      "@@ -1 +0,0 @@\n-t\n";
  const std::string t2 =
      "diff --git a/t b/t\nnew file mode 120000\n--- /dev/null\n+++ b/t\n"
      "@@ -0,0 +1 @@\n+a\n\\ No newline at end of file\n";
  // This line names a path but has no diff: it must neither become a file nor add to the hunks of
  // t before it.
  const std::string unmerged = "* Unmerged path u\n";
  // Only the mode changes, so z is listed with no hunks.
  const std::string z = "diff --git a/z b/z\nold mode 100644\nnew mode 100755\n";
  const std::string text = a + t1 + t2 + unmerged + z;
  FileCutter cutter;
  for (std::size_t i = 0; i < text.size(); i += 5) cutter.feed(text.substr(i, 5));
  // No further header ends z; only finish() does, so it has to come before take_ready().
  cutter.finish();
  const auto files = cutter.take_ready();
  ASSERT_EQ(files.size(), 3u);
  EXPECT_EQ(files[0].first, "a");
  EXPECT_EQ(files[0].second.hunks, split_hunks(a));
  EXPECT_EQ(files[1].first, "t");
  EXPECT_EQ(files[1].second.hunks, split_hunks(t1 + t2));
  EXPECT_EQ(files[2].first, "z");
  EXPECT_TRUE(files[2].second.hunks.empty());
  EXPECT_TRUE(cutter.take_ready().empty());
}

TEST(FolderListing, ListsTheFilesInItUpToTheLinesKept) {
  using seltra::worktree::folder_listing;
  // The names end in NUL bytes, at which a view made from the bare literal would stop, so the
  // length is given.
  const auto three = folder_listing(std::string_view("a\0b c\0\xff.txt\0", 13), 2);
  ASSERT_EQ(three.hunks.size(), 1u);
  // The header counts all three files, though only two lines are kept; here it doesn't itself
  // count towards the limit.
  EXPECT_EQ(three.hunks[0].header, "untracked folder: 3 files");
  EXPECT_EQ(three.hunks[0].lines,
            (std::vector<seltra::Line>{{"a", LineKind::Added}, {"b c", LineKind::Added}}));
  EXPECT_FALSE(three.hunks[0].patch);
  EXPECT_EQ(three.left_out, 1u);
  EXPECT_EQ(folder_listing(std::string_view("\xff\0", 2), 10).hunks[0].lines,
            (std::vector<seltra::Line>{{"\uFFFD", LineKind::Added}}));
  EXPECT_EQ(folder_listing(std::string_view("\xff\0", 2), 10).hunks[0].header,
            "untracked folder: 1 file");
  EXPECT_TRUE(folder_listing("", 10).hunks.empty());
}

}  // namespace
