// The row numbering and the moves, as pure functions of the working-tree
// rows, the number of commits and the number of files.

#include "session/rows.hpp"

#include <gtest/gtest.h>

namespace {

using seltra::Direction;
using seltra::FileRef;
using seltra::Selection;
using seltra::Side;
namespace rows = seltra::rows;

// Turns an optional selection into text, so that a failed comparison in the step table prints
// "unstaged" or "commit 1" instead of raw bytes. Each value has its own text, so comparing the
// texts is as strict as comparing the selections.
std::string show(const std::optional<Selection>& s) {
  if (!s) return "none";
  if (s->is_working()) return s->side == Side::Staged ? "staged" : "unstaged";
  return "commit " + std::to_string(s->index);
}

TEST(Rows, WorkingRowsComeUnstagedFirstAndOnlyWithEntries) {
  using V = std::vector<Side>;
  // The second argument counts unstaged entries and the third staged ones, as the two one-sided
  // cases below show: 0 and 3 leave only the staged row.
  EXPECT_EQ(rows::working(true, 2, 3), (V{Side::Unstaged, Side::Staged}));
  EXPECT_EQ(rows::working(true, 0, 3), (V{Side::Staged}));
  EXPECT_EQ(rows::working(true, 1, 0), (V{Side::Unstaged}));
  EXPECT_EQ(rows::working(true, 0, 0), V{});
  // With false as the first argument there are no working rows, however many entries are counted.
  EXPECT_EQ(rows::working(false, 4, 4), V{});
}

TEST(Rows, NumberingWorkingRowsThenCommits) {
  const std::vector<Side> both{Side::Unstaged, Side::Staged};
  const std::vector<Side> staged_only{Side::Staged};
  struct Case {
    const char* name;
    // Only a reference is held, so the lists are named locals declared before the table and
    // outliving it, the empty one included.
    const std::vector<Side>& working;
    std::size_t commits;
    Selection selection;
    std::optional<std::size_t> row;
  };
  const std::vector<Side> none;
  // Commits are numbered after the working rows: with both sides present, commit 0 is row 2 + 0 =
  // 2, and with only the staged row it is row 1. A selection without a row, such as commit 3 of 3,
  // gives nullopt.
  const Case cases[] = {
      {"no working rows", none, 3, Selection::commit(0), 0},
      {"last commit", none, 3, Selection::commit(2), 2},
      {"commit past the end", none, 3, Selection::commit(3), std::nullopt},
      {"staged only: first commit is row 1", staged_only, 2, Selection::commit(0), 1},
      {"staged only: staged is row 0", staged_only, 2, Selection::working(Side::Staged), 0},
      {"staged only: unstaged has no row", staged_only, 2, Selection::working(Side::Unstaged),
       std::nullopt},
      {"both: unstaged first", both, 1, Selection::working(Side::Unstaged), 0},
      {"both: staged second", both, 1, Selection::working(Side::Staged), 1},
      {"both: commit after them", both, 1, Selection::commit(0), 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows::row_of(c.working, c.commits, c.selection), c.row);
    // Where a row exists, selection_at must lead back from it to the same selection, which keeps
    // the two functions inverse to each other.
    if (c.row) {
      EXPECT_EQ(rows::selection_at(c.working, c.commits, *c.row), c.selection);
    }
  }
  // Two working rows and one commit take rows 0 to 2, so 3 is the first row that stands for
  // nothing.
  EXPECT_EQ(rows::selection_at(both, 1, 3), std::nullopt);  // just past the end
  EXPECT_EQ(rows::selection_at(none, 0, 0), std::nullopt);
}

TEST(Rows, StepMovesOneRowWithoutWrapping) {
  const std::vector<Side> both{Side::Unstaged, Side::Staged};
  const std::vector<Side> none;
  const auto up = Direction::Up, down = Direction::Down;
  struct Case {
    const char* name;
    const std::vector<Side>& working;
    std::size_t commits;
    std::optional<Selection> from;
    Direction direction;
    std::optional<Selection> to;  // none: nothing changes
  };
  // A selection that no longer has a row restarts at the first row, whichever way the step goes:
  // commit 9 of 2 with up lands on the unstaged row, not on the last commit. A step against either
  // end gives nullopt, which differs from returning the row already selected.
  const Case cases[] = {
      {"nothing selected, down: first row", both, 2, std::nullopt, down,
       Selection::working(Side::Unstaged)},
      {"nothing selected, up: first row too", none, 2, std::nullopt, up, Selection::commit(0)},
      {"nothing selected, no rows", none, 0, std::nullopt, down, std::nullopt},
      {"top, up: stays", none, 2, Selection::commit(0), up, std::nullopt},
      {"working row to working row", both, 2, Selection::working(Side::Unstaged), down,
       Selection::working(Side::Staged)},
      {"last working row to first commit", both, 2, Selection::working(Side::Staged), down,
       Selection::commit(0)},
      {"first commit up to the last working row", both, 2, Selection::commit(0), up,
       Selection::working(Side::Staged)},
      {"last row, down: stays", both, 2, Selection::commit(1), down, std::nullopt},
      {"vanished side: first row", none, 2, Selection::working(Side::Unstaged), down,
       Selection::commit(0)},
      {"commit out of range: first row", both, 2, Selection::commit(9), up,
       Selection::working(Side::Unstaged)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(show(rows::step(c.working, c.commits, c.from, c.direction)), show(c.to));
  }
}

TEST(Rows, FileOrderAndStepFile) {
  const auto staged = Selection::working(Side::Staged);
  // The references take their side from the selection and their index from the position in the
  // file list, so two staged files give staged 0 and staged 1.
  EXPECT_EQ(rows::file_order(staged, 2), (std::vector<FileRef>{FileRef::working(Side::Staged, 0),
                                                               FileRef::working(Side::Staged, 1)}));
  // The 4 picks the commit and doesn't reach the result: the one file of that commit is file 0.
  EXPECT_EQ(rows::file_order(Selection::commit(4), 1), std::vector<FileRef>{FileRef::commit(0)});
  // Without a selection the files are numbered as those of a commit.
  EXPECT_EQ(rows::file_order(std::nullopt, 1), std::vector<FileRef>{FileRef::commit(0)});

  const auto order = rows::file_order(Selection::commit(0), 3);
  const auto up = Direction::Up, down = Direction::Down;
  struct Case {
    const char* name;
    std::vector<FileRef> order;
    std::optional<FileRef> from;
    Direction direction;
    std::optional<FileRef> to;
  };
  // These are the rules of the row step applied to files: no wrapping, and a start that isn't in
  // the list leads to the first file. The working-tree reference with index 1 counts as absent,
  // although a commit file with index 1 is in the list.
  const Case cases[] = {
      {"no file: the first", order, std::nullopt, down, FileRef::commit(0)},
      {"no file, empty list", {}, std::nullopt, down, std::nullopt},
      {"a file, empty list", {}, FileRef::commit(0), down, std::nullopt},
      {"down", order, FileRef::commit(1), down, FileRef::commit(2)},
      {"up", order, FileRef::commit(1), up, FileRef::commit(0)},
      {"last, down: stays", order, FileRef::commit(2), down, std::nullopt},
      {"first, up: stays", order, FileRef::commit(0), up, std::nullopt},
      {"not in the order: the first", order, FileRef::working(Side::Unstaged, 1), up,
       FileRef::commit(0)},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(rows::step_file(c.order, c.from, c.direction), c.to);
  }
}

}  // namespace
