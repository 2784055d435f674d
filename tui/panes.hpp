#pragma once
// The three panes of the screen, each owning its position: the History
// list, the Files list and the Diff pane's text. A pane draws itself, moves
// one step, jumps to an end, goes to a position a search found, and gives
// the search what it holds. The Tui holds one of each and hands every call
// to the focused one.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "graph.hpp"
#include "lines.hpp"
#include "search.hpp"
#include "seltra/session.hpp"
#include "term/buffer.hpp"
#include "term/widgets.hpp"

namespace tui {

// Which pane is focused: the one that Up and Down move in, drawn with the
// focused border.
enum class Pane : std::uint8_t { History, Files, Diff };
// Which end of a pane a jump goes to.
enum class End : std::uint8_t { First, Last };

// How far Ctrl+F and Ctrl+B (a page: the pane's height), Ctrl+D and Ctrl+U
// (half of it) move.
enum class Paging : std::uint8_t { Page, HalfPage };
// The rows that `paging` moves in a pane `height` rows high; at least 1.
std::size_t paged_rows(std::size_t height, Paging paging);

// A list's selection and offset after paging from `at` (none: nothing
// selected, which pages from the first item) in a list of `count` items, a
// pane `height` rows high: both move by the page, so that the selected item
// keeps its row on the screen, until an end stops them.
struct ListPage {
  std::size_t selected = 0;
  std::size_t offset = 0;
};
ListPage page_list(std::optional<std::size_t> at, std::size_t count, std::size_t offset,
                   std::size_t height, seltra::Direction direction, Paging paging);

// What a pane's move did, so that the rest of the screen follows. Selection:
// the selected row or file changed, or was asked for again at an end, so the
// Diff pane goes to the selected file's header. Scroll: the Diff pane
// scrolled. Nothing: an empty pane, nothing moved and nothing is synced.
enum class Moved : std::uint8_t { Nothing, Selection, Scroll };

// Where the panes stand: what a search starts from and goes back to.
struct Spot {
  std::optional<seltra::Selection> selection;
  std::optional<seltra::FileRef> file;
  std::uint16_t scroll = 0;
};

// How a pane is drawn this frame.
struct Look {
  bool focused = false;
  // False on a terminal that shows no colours (NO_COLOR): the focused pane
  // is told by its bold border.
  bool colours = true;
  // The search's matches to light, only in the focused pane; null for none.
  const Matcher* matches = nullptr;
};

// The block around a pane: its title, and the focused border colour (or,
// without colours, a bold border).
term::Block pane_block(const char* title, const Look& look);

class PaneView {
 public:
  PaneView() = default;
  PaneView(const PaneView&) = default;
  PaneView(PaneView&&) = default;
  PaneView& operator=(const PaneView&) = default;
  PaneView& operator=(PaneView&&) = default;
  virtual ~PaneView() = default;

  // Paints the pane's block and what shows inside it into `area`.
  virtual void draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
                    const Look& look) = 0;
  // One row, file or line up or down.
  virtual Moved move(seltra::Session& session, seltra::Direction direction) = 0;
  // To the first or the last row, file or line.
  virtual Moved jump(seltra::Session& session, End end) = 0;
  // A page or half a page up or down: the History's and the Files' selection
  // by that many rows, the Diff pane's view and cursor by that many lines.
  virtual Moved page_by(seltra::Session& session, seltra::Direction direction, Paging paging) = 0;
  // To position `at` of what the search looks through (searchable()).
  virtual Moved go_to(seltra::Session& session, std::size_t at) = 0;
  // The position the pane is at when the panes stand at `spot`; none before
  // the first (a working-tree row, no file selected).
  virtual std::optional<std::size_t> position(const seltra::Session& session,
                                              const Spot& spot) const = 0;
  // What a search for `text` answers: the first match at or after position
  // `from` (Next) or the last one before it (Previous), going round the end.
  // Reads nothing; Pending while it waits for search_slice().
  virtual Answer find(seltra::Session& session, std::string_view text, std::size_t from,
                      Toward toward) = 0;
  // For a search that is Pending: about `budget` of the work it waits for.
  virtual void search_slice(seltra::Session& session, std::chrono::steady_clock::duration budget) {
    (void)session;
    (void)budget;
  }
  // How far that work is: positions done, of all.
  virtual std::pair<std::size_t, std::size_t> search_progress(
      const seltra::Session& session) const {
    (void)session;
    return {0, 0};
  }
  // Sets the pane's own selection from the Session's.
  virtual void sync(const seltra::Session& session) { (void)session; }
};

// Working-tree rows, then commits.
class HistoryPane final : public PaneView {
 public:
  void draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
            const Look& look) override;
  Moved move(seltra::Session& session, seltra::Direction direction) override;
  Moved jump(seltra::Session& session, End end) override;
  Moved page_by(seltra::Session& session, seltra::Direction direction, Paging paging) override;
  Moved go_to(seltra::Session& session, std::size_t at) override;
  std::optional<std::size_t> position(const seltra::Session& session,
                                      const Spot& spot) const override;
  Answer find(seltra::Session& session, std::string_view text, std::size_t from,
              Toward toward) override;
  void search_slice(seltra::Session& session, std::chrono::steady_clock::duration budget) override;
  std::pair<std::size_t, std::size_t> search_progress(
      const seltra::Session& session) const override;
  void sync(const seltra::Session& session) override;

  // Whether row `row` lay above the bottom of the pane when it was last
  // drawn (a row added there shows).
  bool shows(std::size_t row) const { return row < list.offset + height_; }
  // A new History: the search index is built again at the next search, and
  // no reach goes on.
  void restart() {
    search_.clear();
    reach_.reset();
  }

  // Where a History that is still loading, or stopped at its limit with
  // more beyond it, is loaded on to by the loop: the row after the last one
  // (Down on the last row) or the end (End there), selected once it is
  // listed. Keys are answered meanwhile; a move in the History drops it.
  enum class Reach : std::uint8_t { Next, Last };
  std::optional<Reach> reaching() const { return reach_; }
  // Whether the walk, stopped at its limit, is to go on now: for a reach,
  // or because the rows do not fill the pane (a limited view whose commits
  // lie far apart; with no row at all, no key could ask for more).
  bool wants_more(const seltra::Session& session) const;
  // Before and after each load step: goes on with the walk when it wants
  // more, and ends a reach that is met, selecting its row.
  void load_on(seltra::Session& session);
  // The rows the next frame shows as far as they can be known before it is
  // drawn (first row, count), and the rows the last frame showed.
  std::pair<std::size_t, std::size_t> rows_to_show() const;
  std::pair<std::size_t, std::size_t> rows_shown() const { return {list.offset, height_}; }
  // The search's index and its matches (counts for the status line).
  const HistorySearch& search() const { return search_; }

  term::ListState list;
  // The first row is selected whenever it changes (the rows come in while
  // the History loads, the working-tree rows when the status arrives) until
  // the user moves in the History or both have come.
  bool follow_first = true;
  // Commits per load step, for the loop's slices and for the walk on past
  // the last row (a test build lowers it). A key waits for the step under
  // way: 64 commits read without a commit-graph take about half a
  // millisecond, a tenth of them several.
  std::size_t slice_commits = 64;
  // The graph: its first 12 lane columns, or every lane (w).
  GraphForm graph_form = GraphForm::Cut;

 private:
  // Whether the last History row is selected.
  static bool on_last_row(const seltra::Session& session);
  // Starts loading on to `goal`; false when the History is complete.
  bool reach(seltra::Session& session, Reach goal);
  std::size_t height_ = 0;  // rows of the pane last drawn
  HistorySearch search_;
  bool drawn_ = false;
  std::optional<Reach> reach_;
  std::size_t reach_rows_ = 0;  // the rows listed when the reach began
};

// The selected working-tree side's entries, or the commit's files.
class FilesPane final : public PaneView {
 public:
  void draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
            const Look& look) override;
  Moved move(seltra::Session& session, seltra::Direction direction) override;
  Moved jump(seltra::Session& session, End end) override;
  Moved page_by(seltra::Session& session, seltra::Direction direction, Paging paging) override;
  Moved go_to(seltra::Session& session, std::size_t at) override;
  std::optional<std::size_t> position(const seltra::Session& session,
                                      const Spot& spot) const override;
  Answer find(seltra::Session& session, std::string_view text, std::size_t from,
              Toward toward) override;
  void sync(const seltra::Session& session) override;

  term::ListState list;

 private:
  std::size_t height_ = 0;  // rows of the pane last drawn
};

// The commit details (when shown), then the loaded diffs file after file,
// scrolled by lines, with a cursor on one of them while focused: Up and
// Down move it, and scroll only when it would leave the pane.
class DiffPane final : public PaneView {
 public:
  void draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
            const Look& look) override;
  Moved move(seltra::Session& session, seltra::Direction direction) override;
  Moved jump(seltra::Session& session, End end) override;
  Moved page_by(seltra::Session& session, seltra::Direction direction, Paging paging) override;
  Moved go_to(seltra::Session& session, std::size_t at) override;
  std::optional<std::size_t> position(const seltra::Session& session,
                                      const Spot& spot) const override;
  Answer find(seltra::Session& session, std::string_view text, std::size_t from,
              Toward toward) override;

  // Page Up and Page Down: 16 lines, whatever pane is focused.
  void page(seltra::Direction direction);
  // To the selected file's header line, following it from now on.
  void follow(const seltra::Session& session);
  // To the selected file's header line again while following it (diffs or
  // the selection changed without a key in this pane).
  void track(const seltra::Session& session);
  // Back to `at` as a search leaves it; no longer following.
  void restore(std::uint16_t at);
  // Shows or hides the commit details and goes to the header.
  void toggle_details(const seltra::Session& session);

  // The commit details block that stands above the file blocks while
  // `details` is on and a commit row is selected: its number of lines, and
  // lines [first, first + count) of it.
  std::size_t details_height(const seltra::Session& session) const;
  std::vector<term::Line> details_window(const seltra::Session& session, std::size_t first,
                                         std::size_t count) const;
  // Where `scroll` goes after a selection changed: the selected file's header
  // line in the Diff pane as drawn (details included). With the details shown
  // and the selected file's block first in the pane, the pane starts at the
  // details instead, so that they are seen; the header follows them.
  std::uint16_t header(const seltra::Session& session) const;

  // The line under the cursor, counted as `scroll` counts (details
  // included); it may lie past the text's end when the pane scrolled there.
  std::size_t cursor() const { return std::size_t{scroll} + cursor_row; }
  // The cursor's line as a line of the file blocks, and what it is; nothing
  // on the details or past the last block.
  std::optional<DiffSpot> cursor_spot(const seltra::Session& session) const;
  // The changed lines from the mark to the cursor (v), or the one under the
  // cursor, as lines of the file blocks: [first, last].
  std::pair<std::size_t, std::size_t> picked_lines(const seltra::Session& session) const;

  // Index of the first line shown.
  std::uint16_t scroll = 0;
  // The cursor, drawn while the pane has the focus: a row of the pane (0 is
  // the line `scroll` shows), so it moves with the view when that scrolls.
  std::size_t cursor_row = 0;
  // v: the other end of a range of lines, as a line of the text; none when
  // nothing is marked. Dropped whenever the pane goes to another file.
  std::optional<std::size_t> mark;
  // The commit details block in the Diff pane; off at start.
  bool details = false;

  // After u, 1 or d: where the cursor goes once the file's diff has been
  // read again: the first change at or after line `line` of hunk `hunk` of
  // the block labelled `label` on `side`, else the next hunk's, else the
  // block's last hunk line. Any move in the pane drops it.
  struct Goal {
    std::string label;
    seltra::Side side = seltra::Side::Unstaged;
    std::size_t hunk = 0, line = 0;
  };
  std::optional<Goal> goal;
  // Sets the goal, and stops following the selected file's header.
  void aim(Goal g);

 private:
  // Puts the cursor on line `line` of the text, keeping its row when that
  // line can be shown there.
  void place(std::size_t line);
  // The goal reached, once no git runs and the block is there.
  void settle(const seltra::Session& session);
  // Rows of the pane last drawn; 0 before the first frame, when the cursor
  // has no room to move and Up and Down scroll.
  std::size_t height_ = 0;
  // The pane goes to the selected file's header line, and follows it when
  // diffs arrive later, until the user scrolls it.
  bool follows_ = true;
};

}  // namespace tui
