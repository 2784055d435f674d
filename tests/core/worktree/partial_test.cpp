/*
 * Checks how single lines are picked out of a git diff hunk and turned into an edit of the index
 * or the work tree. The edit tests share one path: parse_one_hunk reads diff text, a Part pairs
 * the hunk with its picked lines, build_edit makes an Edit of one or more parts, and apply_edit or
 * patch_text turns that into file content or patch text. A Part only points at its hunk, so the
 * parsed hunk has to stay alive until build_edit has run. Texts are compared byte for byte, so
 * carriage returns, trailing spaces and a missing last line end all count.
 */
#include "worktree/partial.hpp"

#include <gtest/gtest.h>

#include <initializer_list>

#include "worktree/hunks.hpp"

namespace {

using seltra::LineKind;
using namespace seltra::worktree;

// Each of the three headers ends with a line end, so a test can append hunk text straight to it.
// Here the mode stands only in the index line.
const std::string kModified =
    "diff --git a/f b/f\nindex 1111111..2222222 100644\n--- a/f\n+++ b/f\n";
// Mode 100755 rather than the common 100644 shows that the mode is really read from this header.
const std::string kCreated =
    "diff --git a/f b/f\nnew file mode 100755\nindex 0000000..2222222\n--- /dev/null\n+++ b/f\n";
const std::string kDeleted =
    "diff --git a/f b/f\ndeleted file mode 100644\nindex 1111111..0000000\n--- a/f\n+++ "
    "/dev/null\n";

// Turns line indices into one flag per body line of a hunk. Indices start at 0 and count context
// lines and "No newline" markers too. Each must be below size, since operator[] does not check.
std::vector<bool> picks(std::size_t size, std::initializer_list<std::size_t> on) {
  std::vector<bool> out(size, false);
  for (std::size_t i : on) out[i] = true;
  return out;
}

TEST(ParseOneHunk, ReadsTheHeaderAndTheBodyByteForByte) {
  // A line's text keeps its line end, "\r\n" included. The marker takes the line end from the line
  // before it only, so the removed text is "b" while the added one is "b\n".
  const auto one = parse_one_hunk(kModified +
                                  "@@ -1,2 +1,2 @@ fn\n a  \r\n-b\n\\ No newline at end of file\n"
                                  "+b\n");
  ASSERT_TRUE(one);
  EXPECT_EQ(one->head, (PatchHead{false, false, 0100644, 0100644}));
  EXPECT_EQ(one->hunk, (RawHunk{1,
                                2,
                                1,
                                2,
                                {{LineKind::Context, "a  \r\n"},
                                 {LineKind::Removed, "b"},
                                 {LineKind::Marker, ""},
                                 {LineKind::Added, "b\n"}}}));
  // The lines are those the Diff pane shows, one for one.
  const auto shown = split_hunks(kModified +
                                 "@@ -1,2 +1,2 @@ fn\n a  \r\n-b\n\\ No newline at end of file\n"
                                 "+b\n");
  ASSERT_EQ(shown.size(), 1u);
  EXPECT_TRUE(shows(one->hunk, shown[0]));

  // A range without a count means one line, so "+1" stands for "+1,1". A start of 0 is accepted
  // here because its count is 0 as well.
  const auto made = parse_one_hunk(kCreated + "@@ -0,0 +1 @@\n+x\n");
  ASSERT_TRUE(made);
  // The side on which the file does not exist has mode 0.
  EXPECT_EQ(made->head, (PatchHead{true, false, 0, 0100755}));
  const auto gone = parse_one_hunk(kDeleted + "@@ -1 +0,0 @@\n-x\n");
  ASSERT_TRUE(gone);
  EXPECT_EQ(gone->head, (PatchHead{false, true, 0100644, 0}));
  // With a mode change the index line carries no mode, so both modes have to come from the "old
  // mode" and "new mode" lines.
  const auto moded = parse_one_hunk(
      "diff --git a/f b/f\nold mode 100644\nnew mode 100755\nindex 1..2\n--- a/f\n+++ b/f\n"
      "@@ -1 +1 @@\n-x\n+y\n");
  ASSERT_TRUE(moded);
  EXPECT_EQ(moded->head, (PatchHead{false, false, 0100644, 0100755}));
  // diff.suppressBlankEmpty writes an empty context line without its space.
  const auto blank = parse_one_hunk(kModified + "@@ -1,2 +1,2 @@\n\n-b\n+c\n");
  // The empty line counts on both sides: with "-b" it makes up the 2 old lines, with "+c" the 2
  // new ones.
  ASSERT_TRUE(blank);
  EXPECT_EQ(blank->hunk.lines[0], (RawHunk::Line{LineKind::Context, "\n"}));
}

TEST(ParseOneHunk, RefusesWhatIsNotOnePlainHunk) {
  // Each text breaks one rule. In "counts that lie" the header promises 3 old lines, but " a" and
  // "-b" make only 2. "last line cut short" ends with neither a line end nor the marker that would
  // account for it.
  const std::pair<const char*, std::string> cases[] = {
      {"combined diff", "diff --cc f\n@@@ -1,1 -1,1 +1,2 @@@\n++x\n  a\n"},
      {"counts that lie", kModified + "@@ -1,3 +1,2 @@\n a\n-b\n+c\n"},
      {"last line cut short", kModified + "@@ -1 +1 @@\n-a\n+b"},
      {"a line without a marker", kModified + "@@ -1 +1 @@\n-a\n+b\n*c\n"},
      {"two hunks", kModified + "@@ -1 +1 @@\n-a\n+b\n@@ -5 +5 @@\n-c\n+d\n"},
      {"a marker first", kModified + "@@ -1 +1 @@\n\\ No newline at end of file\n-a\n+b\n"},
      {"no hunk", kModified},
      {"a start of 0 with lines", kModified + "@@ -0,1 +1 @@\n-a\n+b\n"},
  };
  for (const auto& [name, text] : cases) {
    SCOPED_TRACE(name);
    EXPECT_FALSE(parse_one_hunk(text));
  }
}

TEST(AddedFile, IsTheHunkGitShowsOfAnUntrackedFile) {
  const std::string diff =
      "diff --git a/u b/u\nnew file mode 100644\nindex 0000000..1234567\n--- /dev/null\n+++ b/u\n"
      "@@ -0,0 +1,3 @@\n+one\n+two \r\n+three\n\\ No newline at end of file\n";
  // The content lacks a final line end, so its hunk must hold three added lines and then a marker,
  // with the text "three" lacking its "\n".
  const auto raw = added_file("one\ntwo \r\nthree");
  ASSERT_TRUE(raw);
  EXPECT_EQ(*raw, parse_one_hunk(diff)->hunk);
  EXPECT_TRUE(shows(*raw, split_hunks(diff)[0]));
  // This content differs from the shown diff in the " \r" after "two" and in its final line end;
  // the next one differs in a capital letter.
  EXPECT_FALSE(shows(*added_file("one\ntwo\nthree\n"), split_hunks(diff)[0]));
  EXPECT_FALSE(shows(*added_file("one\nTwo\nthree"), split_hunks(diff)[0]));
  // Empty content has no line to add, hence no hunk.
  EXPECT_FALSE(added_file(""));
}

// Each case: a hunk of one file's diff, the lines picked, the direction,
// the target's content (the index for Stage and Unstage, the work tree for
// Discard), and what the edit must be and leave.
struct EditCase {
  const char* name;
  std::string head;
  std::string hunk;
  // Indices into the hunk's body lines, as picks() takes them. The list does not own its numbers:
  // they live as long as the case they initialise in place, so a list must not be assigned to a
  // case later.
  std::initializer_list<std::size_t> picked;
  Apply apply;
  std::string target;
  std::string hunks;  // the edit's hunks
  std::string result;
  // True when some changed line of the hunk is not picked, even if the edit has to carry that line
  // along.
  bool left_out = true;
};

TEST(BuildEdit, PicksLinesInEachDirection) {
  // 1..7, with 3 and 4 replaced by X and Y and Z added after 5.
  const std::string mixed = "@@ -1,7 +1,8 @@\n 1\n 2\n-3\n-4\n+X\n+Y\n 5\n+Z\n 6\n 7\n";
  // Content before and after the whole hunk. Staging starts from the old side; unstaging and
  // discarding start from the new side, because that is what the index or the work tree holds
  // then.
  const std::string old_side = "1\n2\n3\n4\n5\n6\n7\n", new_side = "1\n2\nX\nY\n5\nZ\n6\n7\n";
  // Body indices here are a 0, -b 1, marker 2, +b 3, +c 4, marker 5. The line b appears as removed
  // and added only because it gains a line end, which is why picking c alone still pulls both b
  // lines into the edit: c cannot follow a line that has no end.
  const std::string no_end =
      "@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n\\ No newline at end of "
      "file\n";
  // Staging turns an unpicked removal into context and drops an unpicked addition. With {3, 5} of
  // mixed, 3 becomes context, 4 is replaced by Y, and X and Z vanish, so 7 lines stay 7. Unstage
  // and Discard swap the roles: a picked addition is removed, a picked removal is added, an
  // unpicked addition is context and an unpicked removal is dropped. A picked replacement stays at
  // the place of its line: {0, 2} of -a -b +A +B gives "A\nb\nc\n", where plain hunk order would
  // put A after b.
  const EditCase cases[] = {
      {"stage: a removed and an added line of a range",
       kModified,
       mixed,
       {3, 5},
       Apply::Stage,
       old_side,
       "@@ -1,7 +1,7 @@\n 1\n 2\n 3\n-4\n+Y\n 5\n 6\n 7\n",
       "1\n2\n3\nY\n5\n6\n7\n"},
      {"stage: every line is the hunk as git printed it",
       kModified,
       mixed,
       {2, 3, 4, 5, 7},
       Apply::Stage,
       old_side,
       mixed,
       new_side,
       false},
      {"unstage: lines of a staged hunk go back",
       kModified,
       mixed,
       {2, 4},
       Apply::Unstage,
       new_side,
       "@@ -1,8 +1,8 @@\n 1\n 2\n+3\n-X\n Y\n 5\n Z\n 6\n 7\n",
       "1\n2\n3\nY\n5\nZ\n6\n7\n"},
      {"discard: an added line leaves the work tree",
       kModified,
       mixed,
       {7},
       Apply::Discard,
       new_side,
       "@@ -1,8 +1,7 @@\n 1\n 2\n X\n Y\n 5\n-Z\n 6\n 7\n",
       "1\n2\nX\nY\n5\n6\n7\n"},
      {"stage: a line and its replacement, the rest of the change staying",
       kModified,
       "@@ -1,3 +1,3 @@\n-a\n-b\n+A\n+B\n c\n",
       {0, 2},
       Apply::Stage,
       "a\nb\nc\n",
       "@@ -1,3 +1,3 @@\n-a\n+A\n b\n c\n",
       "A\nb\nc\n"},
      {"unstage: a line and its replacement",
       kModified,
       "@@ -1,3 +1,3 @@\n-a\n-b\n+A\n+B\n c\n",
       {1, 3},
       Apply::Unstage,
       "A\nB\nc\n",
       "@@ -1,3 +1,3 @@\n A\n+b\n-B\n c\n",
       "A\nb\nc\n"},
      {"stage: a line after a last line without a line end gives it one",
       kModified,
       no_end,
       {4},
       Apply::Stage,
       "a\nb",
       "@@ -1,2 +1,3 @@\n a\n-b\n\\ No newline at end of file\n+b\n+c\n\\ No newline at end of "
       "file\n",
       "a\nb\nc"},
      {"stage: the removal of a last line without a line end",
       kModified,
       no_end,
       {1},
       Apply::Stage,
       "a\nb",
       "@@ -1,2 +1,1 @@\n a\n-b\n\\ No newline at end of file\n",
       "a\n"},
      {"unstage: the added last line without a line end",
       kModified,
       no_end,
       {4},
       Apply::Unstage,
       "a\nb\nc",
       "@@ -1,3 +1,2 @@\n a\n b\n-c\n\\ No newline at end of file\n",
       "a\nb\n"},
      {"stage: carriage returns stay",
       kModified,
       "@@ -1,2 +1,3 @@\n a\r\n-b\r\n+B\r\n+c\r\n",
       {3},
       Apply::Stage,
       "a\r\nb\r\n",
       "@@ -1,2 +1,3 @@\n a\r\n b\r\n+c\r\n",
       "a\r\nb\r\nc\r\n"},
      {"unstage: one line of a file the index created",
       kCreated,
       "@@ -0,0 +1,2 @@\n+x\n+y\n",
       {0},
       Apply::Unstage,
       "x\ny\n",
       "@@ -1,2 +1,1 @@\n-x\n y\n",
       "y\n"},
      {"unstage: every line of a created file takes the file out",
       kCreated,
       "@@ -0,0 +1,2 @@\n+x\n+y\n",
       {0, 1},
       Apply::Unstage,
       "x\ny\n",
       "@@ -1,2 +0,0 @@\n-x\n-y\n",
       "",
       false},
      {"unstage: a line of a deleted file brings the file back",
       kDeleted,
       "@@ -1,2 +0,0 @@\n-x\n-y\n",
       {1},
       Apply::Unstage,
       "",
       "@@ -0,0 +1,1 @@\n+y\n",
       "y\n"},
      {"stage: lines of an untracked file, added with --intent-to-add",
       kCreated,
       "@@ -0,0 +1,3 @@\n+x\n+y\n+z\n",
       {1},
       Apply::Stage,
       "",
       "@@ -0,0 +1,1 @@\n+y\n",
       "y\n"},
      {"discard: a removed line comes back",
       kModified,
       "@@ -3,3 +3,2 @@\n c\n-d\n e\n",
       {1},
       Apply::Discard,
       "a\nb\nc\ne\n",
       "@@ -3,2 +3,3 @@\n c\n+d\n e\n",
       "a\nb\nc\nd\ne\n",
       false},
  };
  for (const EditCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto one = parse_one_hunk(c.head + c.hunk);
    ASSERT_TRUE(one);
    const Part part{&one->hunk, picks(one->hunk.lines.size(), c.picked)};
    const auto edit = build_edit(one->head, std::span(&part, 1), c.apply);
    ASSERT_TRUE(edit);
    EXPECT_EQ(edit->hunks, c.hunks);
    EXPECT_EQ(edit->left_out, c.left_out);
    // A refused edit equals no string, so the case whose result is "" still proves that the edit
    // applied.
    EXPECT_EQ(apply_edit(c.target, *edit), c.result);
  }
}

TEST(BuildEdit, FileHeadersCreateRemoveOrChange) {
  const auto created = parse_one_hunk(kCreated + "@@ -0,0 +1,2 @@\n+x\n+y\n");
  const auto deleted = parse_one_hunk(kDeleted + "@@ -1,2 +0,0 @@\n-x\n-y\n");
  ASSERT_TRUE(created && deleted);
  // Dereferences the result unchecked, so at least one changed line must be among the picks.
  auto edit_of = [](const OneHunk& one, std::initializer_list<std::size_t> on, Apply apply) {
    const Part part{&one.hunk, picks(one.hunk.lines.size(), on)};
    return *build_edit(one.head, std::span(&part, 1), apply);
  };
  const Edit out = edit_of(*created, {0, 1}, Apply::Unstage);
  EXPECT_TRUE(out.removes_target);
  // The prefix goes inside the quotes, and the mode of the removed file is the one it was created
  // with.
  EXPECT_EQ(patch_text("d ir/f\t\"x\"\xff", out),
            "diff --git \"a/d ir/f\\t\\\"x\\\"\\377\" \"b/d ir/f\\t\\\"x\\\"\\377\"\n"
            "deleted file mode 100755\n--- \"a/d ir/f\\t\\\"x\\\"\\377\"\n+++ /dev/null\n"
            "@@ -1,2 +0,0 @@\n-x\n-y\n");
  // The index no longer holds the deleted file, so bringing back one line has to create it, with
  // the mode from the deletion's header.
  const Edit back = edit_of(*deleted, {0}, Apply::Unstage);
  EXPECT_TRUE(back.creates_target);
  EXPECT_EQ(
      patch_text("f", back),
      "diff --git a/f b/f\nnew file mode 100644\n--- /dev/null\n+++ b/f\n@@ -0,0 +1,1 @@\n+x\n");
  const Edit staged_deletion = edit_of(*deleted, {0, 1}, Apply::Stage);
  EXPECT_TRUE(staged_deletion.removes_target);
  EXPECT_EQ(apply_edit("x\ny\n", staged_deletion), "");
  // One of two lines stays, so the file stays too: the unpicked removal of y turns into context
  // and the header names no deletion.
  const Edit part_of_it = edit_of(*deleted, {0}, Apply::Stage);
  EXPECT_FALSE(part_of_it.removes_target);
  EXPECT_EQ(patch_text("f", part_of_it),
            "diff --git a/f b/f\n--- a/f\n+++ b/f\n@@ -1,2 +1,1 @@\n-x\n y\n");
  // An index entry made by --intent-to-add exists: staging into it changes it.
  const Edit into_intent = edit_of(*created, {0, 1}, Apply::Stage);
  EXPECT_FALSE(into_intent.creates_target || into_intent.removes_target);
}

TEST(BuildEdit, HunksOfOneFileTakeTheirPlacesAfterEachOther) {
  const auto first = parse_one_hunk(kModified + "@@ -1,3 +1,5 @@\n a\n+a2\n+a3\n b\n c\n");
  const auto second = parse_one_hunk(kModified + "@@ -8,3 +10,2 @@\n h\n-i\n j\n");
  ASSERT_TRUE(first && second);
  // The picks are +a2 in the first hunk and -i in the second.
  const Part parts[] = {{&first->hunk, picks(5, {1})}, {&second->hunk, picks(3, {1})}};
  const auto edit = build_edit(first->head, parts, Apply::Stage);
  ASSERT_TRUE(edit);
  EXPECT_EQ(edit->picked, 2u);
  // The second hunk starts at 9, not at 10 as git printed it: the first one now adds one line
  // instead of two, and 8 + 1 = 9.
  EXPECT_EQ(edit->hunks, "@@ -1,3 +1,4 @@\n a\n+a2\n b\n c\n@@ -8,3 +9,2 @@\n h\n-i\n j\n");
  EXPECT_EQ(apply_edit("a\nb\nc\nd\ne\nf\ng\nh\ni\nj\n", *edit), "a\na2\nb\nc\nd\ne\nf\ng\nh\nj\n");
  // A hunk none of whose changed lines is picked adds nothing.
  const Part none[] = {{&first->hunk, picks(5, {0})}, {&second->hunk, picks(3, {1})}};
  // Index 0 is a context line, so the first hunk drops out and shifts nothing: the second one
  // starts at 8 on both sides.
  EXPECT_EQ(build_edit(first->head, none, Apply::Stage)->hunks, "@@ -8,3 +8,2 @@\n h\n-i\n j\n");
  const Part nothing[] = {{&first->hunk, picks(5, {0, 3})}};
  // Indices 0 and 3 are both context, which leaves no change to make and so no edit.
  EXPECT_FALSE(build_edit(first->head, nothing, Apply::Stage));
}

TEST(ApplyEdit, RefusesATargetThatDoesNotHoldWhatWasShown) {
  const auto one = parse_one_hunk(kModified + "@@ -2,3 +2,3 @@\n b\n-c\n+C\n d\n");
  ASSERT_TRUE(one);
  const Part part{&one->hunk, picks(4, {1, 2})};
  const auto edit = build_edit(one->head, std::span(&part, 1), Apply::Stage);
  ASSERT_TRUE(edit);
  EXPECT_EQ(apply_edit("a\nb\nc\nd\n", *edit), "a\nb\nC\nd\n");
  // In turn: a changed line, the right lines one place too high, a missing last context line, a
  // different line end, and an empty target. The second shows that the hunk is not searched for at
  // other positions.
  for (const char* target : {"a\nb\nX\nd\n", "b\nc\nd\n", "a\nb\nc\n", "a\nb\nc\r\nd\n", ""}) {
    SCOPED_TRACE(target);
    EXPECT_FALSE(apply_edit(target, *edit));
  }
}

TEST(QuotePath, QuotesAsGitDoes) {
  EXPECT_EQ(quote_path("a/", "dir/plain-name_1.txt"), "a/dir/plain-name_1.txt");
  // A space alone calls for quotes, though it is not escaped itself.
  EXPECT_EQ(quote_path("b/", "two words"), "\"b/two words\"");
  // Bytes outside printable ASCII become three octal digits, so \xc3\xaf is written \303\257,
  // while a line end has its short form and a backslash is doubled.
  EXPECT_EQ(quote_path("a/", "na\xc3\xafve\n\x01\x7f\\"), "\"a/na\\303\\257ve\\n\\001\\177\\\\\"");
  // git reads its own quoting back to the same bytes.
  EXPECT_EQ(unquote_path(quote_path("", "tab\there \"q\" \xff\r")), "tab\there \"q\" \xff\r");
}

}  // namespace
