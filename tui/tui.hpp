#pragma once
// The front end's screen state around one Session, and the event loop.

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "graph.hpp"
#include "search.hpp"
#include "seltra/session.hpp"
#include "term/buffer.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"
#include "term/widgets.hpp"

namespace tui {

// One Files item: "{glyph} {path}" (commit files, default style) or
// "{glyph} {label}" in the side's colour (working-tree entries).
term::Line file_item(const seltra::diff::FileChange& change);
term::Line file_item(const seltra::worktree::Entry& entry, seltra::Side side);

// The pane that Up and Down move in, drawn with the focused border.
enum class Pane : std::uint8_t { History, Files, Diff };
// Which end of a pane a jump goes to.
enum class End : std::uint8_t { First, Last };
// Which way a search goes from where it stands: towards the end or the top.
enum class Toward : std::uint8_t { Next, Previous };

class Tui {
 public:
  explicit Tui(seltra::Session s) : session(std::move(s)) {}

  // Draws, waits up to 1.5 s, polls on a time-out, handles keys; returns when
  // the user quits (no error) or the terminal fails. While the History
  // loads, it loads a slice whenever no event is waiting, and draws when the
  // slice changed what the screen shows.
  std::error_code run(term::Terminal& terminal);

  // One slice of the History's loading, about `slice_commits` commits a
  // step for up to kSlice; then the first row is selected again unless the
  // user has moved in the History. Returns whether the screen changed.
  bool load_slice();
  // Commits per load step. `after_step` runs after each (a test build
  // slows the walk down with it).
  std::size_t slice_commits = 256;
  // Loads until a screenful of rows is listed and the status read in the
  // background has arrived, for kFirstFrame at most: what the first frame,
  // and the first after a reload, waits for.
  void first_rows();
  // While follow_first: selects the first row if it is not selected.
  // Returns whether the selection changed.
  bool keep_first();
  // After a key, an arrived result or a poll: when the Session started the
  // History's load again by itself (a commit, a branch change, HEAD moved
  // elsewhere), its first rows are waited for as after r, but the selection
  // stays the Session's. Returns whether one started.
  bool took_reload();
  // Whether the last History row is selected; and, when the History stopped
  // at its limit with more beyond it, the walk going on until a row is
  // added (the loop loads the rest).
  bool on_last_row() const;
  void more_rows();
  std::function<void()> after_step;

  // Paints the whole screen; changes nothing but the list offsets.
  void draw(term::Buffer& frame);
  // Sets both list selections from the Session.
  void sync();
  // Stages or unstages the selected working-tree file; false when none is
  // selected (and git did not run).
  bool stage();
  // What the event loop does after a key. Rewrite: git ran, and a hook or a
  // signing program of its may have written to the terminal or changed its
  // modes, so they are set again and the next frame repaints every cell.
  // Handover: C asked for a commit with git on the terminal (run() leaves
  // full-screen mode around it).
  enum class After : std::uint8_t { Continue, Quit, Suspend, Rewrite, Handover };
  // Handles one key press.
  After handle_key(const term::Key& key);
  // C: `git commit` with the terminal handed over, then the screen and the
  // History back as after a commit from the prompt.
  std::error_code commit_on_terminal(term::Terminal& terminal);

  // Moves up or down in the focused pane.
  void move(seltra::Direction direction);
  // Goes to the first or the last row of the focused pane (Diff: its first
  // or last line).
  void jump(End end);
  // Shows or hides the commit details above the file blocks.
  void toggle_details();
  // On a commit row: its full id to the clipboard, and "copied {id}".
  void copy_id();
  // A key while the commit prompt is open.
  After handle_prompt_key(const term::Key& key);

  // Opens the search prompt in the focused pane.
  void open_search();
  // A key while the search prompt is open.
  After handle_search_key(const term::Key& key);
  // n and N: the next match after the focused pane's row, or the previous
  // one before it, of the search last confirmed with Enter; round the end.
  void search_again(Toward toward);

  // Files list items.
  static std::vector<term::Line> file_items(const std::vector<seltra::diff::FileChange>& files);
  static std::vector<term::Line> file_items(const std::vector<seltra::worktree::Entry>& entries,
                                            seltra::Side side);
  // The Diff pane's text and the index of the selected file's header line
  // (0 when none; at most 65535).
  static std::pair<std::vector<term::Line>, std::uint16_t> diff_lines(
      const seltra::Session& session);
  // Lines [first, first + count) of that text, built without the lines
  // around them, so a frame costs what the pane shows, not the diff's size.
  static std::vector<term::Line> diff_window(const seltra::Session& session, std::size_t first,
                                             std::size_t count);
  // The header index alone, counted without building the text.
  static std::uint16_t diff_header(const seltra::Session& session);
  // The number of lines of that text.
  static std::size_t diff_height(const seltra::Session& session);

  // The commit details block that stands above the file blocks while
  // `details` is on and a commit row is selected: its number of lines, and
  // lines [first, first + count) of it.
  std::size_t details_height() const;
  std::vector<term::Line> details_window(std::size_t first, std::size_t count) const;
  // Where `scroll` goes after a selection changed: the selected file's header
  // line in the Diff pane as drawn (details included). With the details shown
  // and the selected file's block first in the pane, the pane starts at the
  // details instead, so that they are seen; the header follows them.
  std::uint16_t header() const;

  seltra::Session session;
  term::ListState history_list;
  term::ListState file_list;
  std::optional<std::string> prompt;
  // The message of the last commit that git refused, which the next c puts
  // back into the prompt; Esc in the prompt drops it.
  std::optional<std::string> refused;
  std::uint16_t scroll = 0;
  Pane focus = Pane::History;
  // False on a terminal that shows no colours (NO_COLOR): the focused pane
  // is told by its bold border (the selection is reverse video anyway).
  bool colours = true;
  // The first History row is selected whenever it changes (the rows come
  // in while the History loads, the working-tree rows when the status
  // arrives) until the user moves in the History or both have come.
  bool follow_first = true;
  // The commit details block in the Diff pane; off at start.
  bool details = false;
  // The History's graph: its first 12 lane columns, or every lane (w).
  GraphForm graph_form = GraphForm::Cut;

  // The search prompt, open while set, with where the search started.
  struct Search {
    std::string text;
    Pane pane = Pane::History;
    std::optional<seltra::Selection> selection;
    std::optional<seltra::FileRef> file;
    std::uint16_t scroll = 0;
  };
  std::optional<Search> search;
  // The search last confirmed with Enter, which n and N look for.
  std::string found;
  // The list of keys over the panes, open while true; any key closes it.
  bool help = false;
  // Text for the terminal's clipboard, written by the event loop after the
  // key that asked for it (y: a commit's full id).
  std::optional<std::string> clipboard;
  // A word on the bottom line ("search wrapped"), shown in place of the
  // status message until the next key.
  std::string note;

 private:
  std::size_t history_height_ = 0;  // rows of the History pane last drawn
  void draw_history(term::Buffer& frame, term::Rect area);
  void draw_files(term::Buffer& frame, term::Rect area);
  void draw_diff(term::Buffer& frame, term::Rect area);
  void draw_bottom_line(term::Buffer& frame, term::Rect area);
  void draw_help(term::Buffer& frame) const;

  // Search (search.cpp). The text matched in the focused pane: the open
  // prompt's or the one last confirmed.
  std::string_view pattern() const;
  // Goes to the first match at or after position `from` of the focused pane
  // (forward) or the last one before it, round the end; its position.
  std::optional<std::size_t> seek(const Matcher& m, std::size_t from, Toward toward);
  // Goes to a commit, Files entry or Diff line of the focused pane.
  void go_to(std::size_t at);
  // Back to the selection and scroll the search started from.
  void back_to_start();
  void search_typed();
  // `graph` is the number of the line's graph cells.
  void highlight_commit(term::Line& line, const seltra::history::Commit& commit,
                        std::size_t graph) const;
  void highlight_file(term::Line& line) const;
  void highlight_diff(std::vector<term::Line>& lines) const;

  HistoryIndex history_index_;

  // The Diff pane goes to the selected file's header line, and follows it
  // when diffs arrive later, until the user scrolls it.
  void follow_diff();

  bool follows_ = true;
  // The Session's count of History loads that this Tui has seen start.
  std::size_t loads_seen_ = 0;
  // The commit running in the background: its message, kept for the next c
  // if git refuses it, and HEAD before it.
  struct Committing {
    std::string message;
    std::optional<seltra::Oid> head;
  };
  std::optional<Committing> committing_;
};

}  // namespace tui
