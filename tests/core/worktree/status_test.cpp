/*
 * Checks how the NUL-separated records of git's short status format become the staged and unstaged
 * lists of a Changes value. Each test builds the raw text by hand, passes it to parse and compares
 * the entries. The first status letter decides the staged entry and the second the unstaged one,
 * so one record can yield two entries, one or none. An entry keeps its path as raw bytes for git,
 * apart from the label that is shown, and both lists are sorted by path.
 */
#include <gtest/gtest.h>

#include "entry_print.hpp"
#include "seltra/worktree.hpp"

namespace {

using seltra::ChangeKind;
using seltra::worktree::Changes;
using seltra::worktree::Entry;
using seltra::worktree::parse;

// Joins the original and the new path in the label of a rename or copy.
const std::string kArrow = " \u2192 ";

// The NUL is added as a counted string, because appending the literal "\0" would add nothing.
std::string record(const std::string& xy, const std::string& path) {
  return xy + " " + path + std::string(1, '\0');
}

TEST(StatusParse, EveryLetterPair) {
  using K = ChangeKind;
  struct Case {
    std::string xy;
    // No value means that the record must give no entry on that side.
    std::optional<K> staged, unstaged;
    bool unmerged = false;
  };
  // A type change (T) counts as Modified, and an unknown letter such as X gives no entry. A "?" in
  // the first column settles the record whatever follows, so "?M" is Untracked. A pair is unmerged
  // if it holds a U or is AA or DD, and then both of its entries carry the flag.
  const Case cases[] = {
      {"M ", K::Modified, std::nullopt},
      {" M", std::nullopt, K::Modified},
      {"MM", K::Modified, K::Modified},
      {"A ", K::Added, std::nullopt},
      {"AM", K::Added, K::Modified},
      {" D", std::nullopt, K::Deleted},
      {"UU", K::Conflicted, K::Conflicted, true},
      {"AU", K::Added, K::Conflicted, true},
      {"UA", K::Conflicted, K::Added, true},
      {"DU", K::Deleted, K::Conflicted, true},
      {"AA", K::Added, K::Added, true},
      {"DD", K::Deleted, K::Deleted, true},
      {"UD", K::Conflicted, K::Deleted, true},
      {"T ", K::Modified, std::nullopt},
      {" T", std::nullopt, K::Modified},
      {"!!", std::nullopt, std::nullopt},
      {"??", std::nullopt, K::Untracked},
      {"?M", std::nullopt, K::Untracked},
      {"MX", K::Modified, std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE("\"" + c.xy + "\"");
    const Changes got = parse(record(c.xy, "f.txt"));
    std::vector<Entry> staged, unstaged;
    if (c.staged) staged.push_back({"f.txt", "f.txt", *c.staged, "", c.unmerged});
    if (c.unstaged) unstaged.push_back({"f.txt", "f.txt", *c.unstaged, "", c.unmerged});
    EXPECT_EQ(got.staged, staged);
    EXPECT_EQ(got.unstaged, unstaged);
  }
}

// Names that are no UTF-8 keep their bytes as the path, for git; only the
// label is decoded. Two names that decode alike stay two entries.
TEST(StatusParse, PathsKeepTheirBytesLabelsAreDecoded) {
  const std::string lookalike = "\xef\xbf\xbd\xef\xbf\xbd.txt";  // U+FFFD twice, valid
  // Each of the bytes \xff and \xfe decodes to one U+FFFD, which makes the first label equal to
  // the second. The expected order is the reverse of the records, since the paths are sorted and
  // \xef comes before \xff.
  const Changes got = parse(record("??", "\xff\xfe.txt") + record("??", lookalike) +
                            record("R ", "new\xe9") + "old\xe9" + '\0');
  EXPECT_EQ(got.unstaged, (std::vector<Entry>{{lookalike, lookalike, ChangeKind::Untracked},
                                              {lookalike, "\xff\xfe.txt", ChangeKind::Untracked}}));
  EXPECT_EQ(got.staged, (std::vector<Entry>{{"old\xef\xbf\xbd" + kArrow + "new\xef\xbf\xbd",
                                             "new\xe9", ChangeKind::Renamed, "old\xe9"}}));
}

TEST(StatusParse, RenamesAndCopiesCarryTheirOriginalPath) {
  // The new path comes first in a record, and the original follows as a NUL-terminated field of
  // its own.
  const Changes got =
      parse(record("R ", "new name.txt") + "old name.txt" + '\0' + record("RM", "b.txt") + "a.txt" +
            '\0' + record("C ", "copy.txt") + "orig.txt" + '\0');
  EXPECT_EQ(got.staged, (std::vector<Entry>{
                            {"a.txt" + kArrow + "b.txt", "b.txt", ChangeKind::Renamed, "a.txt"},
                            // A copy leaves its original in place: nothing to put back.
                            {"orig.txt" + kArrow + "copy.txt", "copy.txt", ChangeKind::Added},
                            {"old name.txt" + kArrow + "new name.txt", "new name.txt",
                             ChangeKind::Renamed, "old name.txt"},
                        }));
  // The staged rename also marks the later change to the same file: the kind is Modified, but
  // label and original path are those of the rename.
  EXPECT_EQ(got.unstaged, (std::vector<Entry>{
                              {"a.txt" + kArrow + "b.txt", "b.txt", ChangeKind::Modified, "a.txt"},
                          }));
  // A rename in the work tree alone (column Y) has its original path too;
  // that field is not read as a record.
  const Changes worktree_rename = parse(record(" R", "moved.txt") + "M  was.txt" + '\0');
  // The original path "M  was.txt" looks like a record itself and would show up here as a staged
  // entry if it were read as one.
  EXPECT_TRUE(worktree_rename.staged.empty());
  // The original path appears in the label only; the entry's own field for it stays empty, unlike
  // after a rename in the index.
  EXPECT_EQ(worktree_rename.unstaged, (std::vector<Entry>{{"M  was.txt" + kArrow + "moved.txt",
                                                           "moved.txt", ChangeKind::Renamed}}));
  // The original path missing at the end: the label is the path.
  EXPECT_EQ(parse(record("R ", "last.txt")).staged,
            (std::vector<Entry>{{"last.txt", "last.txt", ChangeKind::Renamed}}));
}

TEST(StatusParse, PathsAreTakenVerbatimAndSortedAsBytes) {
  const std::string odd = "new\nline \xff\xfe bad " + kArrow + "x";
  // The last record has no closing NUL and must still be read.
  const std::string text = record("??", "zebra") + record("??", "-leading hyphen") +
                           record("M ", "b") + record("??", "\xc3\xa9t\xc3\xa9") +
                           record(" M", odd) + record("??", "Zebra") + record("A ", "a b c") +
                           "?? no final nul";
  const Changes got = parse(text);
  std::vector<std::string> unstaged, staged;
  for (const auto& e : got.unstaged) unstaged.push_back(e.path);
  for (const auto& e : got.staged) staged.push_back(e.path);
  // Bytes compare as unsigned: "-" is 0x2d, "Z" 0x5a, "z" 0x7a and the first byte of "\xc3\xa9"
  // 0xc3, so the accented name comes last.
  EXPECT_EQ(unstaged, (std::vector<std::string>{"-leading hyphen", "Zebra", odd, "no final nul",
                                                "zebra", "\xc3\xa9t\xc3\xa9"}));
  EXPECT_EQ(staged, (std::vector<std::string>{"a b c", "b"}));
}

TEST(StatusParse, ShortAndEmptyFields) {
  EXPECT_EQ(parse(""), Changes{});
  // Fields of 0, 0, 1 and 2 bytes are too short for a record and are skipped. The explicit length
  // is needed because a plain C string would end at the first NUL.
  EXPECT_EQ(parse(std::string("\0\0M\0MM\0", 7)), Changes{});
  // Three bytes: a record with an empty path; the third byte is not examined.
  EXPECT_EQ(parse(std::string("M?x\0", 4)).staged,
            (std::vector<Entry>{{"", "", ChangeKind::Modified}}));
  // Equal paths keep the order of their records.
  const Changes same = parse(record("A ", "x") + record("M ", "x"));
  // The sort must be stable for this, as both paths are "x".
  EXPECT_EQ(same.staged[0].kind, ChangeKind::Added);
  EXPECT_EQ(same.staged[1].kind, ChangeKind::Modified);
}

}  // namespace
