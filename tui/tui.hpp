#pragma once
// The front end's screen around one Session: the three panes, the prompts
// and the help window, the key dispatch, and the event loop.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <utility>

#include "keymap.hpp"
#include "lines.hpp"
#include "panes.hpp"
#include "prompts.hpp"
#include "refs.hpp"
#include "search.hpp"
#include "seltra/session.hpp"
#include "term/buffer.hpp"
#include "term/input.hpp"
#include "term/terminal.hpp"
#include "window.hpp"

namespace tui {

class Tui {
 public:
  explicit Tui(seltra::Session s) : session(std::move(s)) {}

  // The event loop (loop.cpp). Draws, waits up to 1.5 s, polls on a
  // time-out, handles keys; returns when the user quits (no error) or the
  // terminal fails. While the History loads, it loads a slice whenever no
  // event is waiting, and draws when the slice changed what the screen
  // shows.
  std::error_code run(term::Terminal& terminal);

  // One slice of the History's loading, about history.slice_commits commits
  // a step for up to kSlice; then the first row is selected again unless the
  // user has moved in the History. Returns whether the screen changed.
  bool load_slice();
  // After r, a commit, a branch change and at start: the next frame waits
  // until a screenful of rows is listed, the status has arrived and the
  // selected row's files and diffs are in, so that the panes do not flash
  // empty, kFirstFrame at most; the loop goes on meanwhile, and any event
  // ends the wait.
  void hold_frame();
  // Whether the frame still waits.
  bool holding() const;
  // What a key asked for that waits for the key's frame: r's reload, whose
  // start (the references read again) would hold that frame; the loop runs
  // it once the frame is out.
  void run_asked();
  // While history.follow_first: selects the first row if it is not
  // selected. Returns whether the selection changed.
  bool keep_first();
  // After a key, an arrived result or a poll: when the Session started the
  // History's load again by itself (a commit, a branch change, HEAD moved
  // elsewhere), its first rows are waited for as after r, but the selection
  // stays the Session's. Returns whether one started.
  bool took_reload();
  // What the loop does with what Session::advance took in: the Diff pane
  // follows the selected file, the lists follow the selection. Returns
  // whether the screen changed.
  bool take_in(seltra::Session::Arrived arrived);
  // While a search waits for rows to be read: one slice of its work, then
  // its answer taken in. Returns whether the screen may have changed.
  bool search_slice();
  bool searching() const;
  // The terminal's input, looked at between the steps of a slice so that a
  // slice ends as soon as a key is waiting; -1 for none.
  int input = -1;
  bool input_waiting() const;
  // How long a search key may read rows before it leaves the rest to the
  // loop (a test sets 0 to see the search wait).
  std::chrono::milliseconds search_in_key{2};
  // Runs after each load step of a slice (a test build slows the walk down
  // with it).
  std::function<void()> after_step;

  // Paints the whole screen; changes nothing but the list offsets, and
  // reads nothing.
  void draw(term::Buffer& frame);
  // A frame on the terminal: the texts of the History rows it shows are
  // read first (loop.cpp).
  std::error_code frame(term::Terminal& terminal);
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
  // Handles one key press: the open window's or prompt's, else the key
  // map's.
  After handle_key(const term::Key& key);
  // What a key of the key map does.
  After act(Action action);
  // C: `git commit` with the terminal handed over, then the screen and the
  // History back as after a commit from the prompt.
  std::error_code commit_on_terminal(term::Terminal& terminal);

  // The focused pane, and the pane of each id.
  PaneView& focused() { return pane(focus); }
  PaneView& pane(Pane p);

  seltra::Session session;
  HistoryPane history;
  FilesPane files;
  DiffPane diff;
  Pane focus = Pane::History;
  CommitPrompt prompt;
  SearchPrompt search;
  // The window over the panes, open while set; it takes the keys first.
  std::optional<Window> window;
  // What the references window and Z ask on the bottom line before they
  // act: a name or a message typed; Enter acts on it, Esc drops it. (Their
  // y/N questions are `question`s.)
  struct Asking {
    enum class What : std::uint8_t {
      Branch,        // n: a branch at a commit, checked out
      BranchHere,    // N: made only
      StashMessage,  // Z
    };
    What what = What::Branch;
    std::string label;  // "new branch at 1a2b3c4d: ", "stash message: "
    std::string text;   // typed
    seltra::Oid id;     // the commit of a new branch
  };
  std::optional<Asking> asking;
  // Whether that window is open.
  bool showing(WindowId id) const { return window && window->id() == id; }
  // False on a terminal that shows no colours (NO_COLOR): the focused pane
  // is told by its bold border (the selection is reverse video anyway).
  bool colours = true;
  // Text for the terminal's clipboard, written by the event loop after the
  // key that asked for it (y: a commit's full id).
  std::optional<std::string> clipboard;
  // A word on the bottom line ("search wrapped"), shown in place of the
  // status message until the next key.
  std::string note;
  // After a History search found a commit: which match of the rows indexed
  // it is ("match 3 of 535", "535+" while more could follow), on the bottom
  // line until the next key.
  std::string matched;
  // A question on the bottom line (d, U ask before they change a file):
  // y runs `yes`, any other key answers no and says "kept".
  struct Question {
    std::string text;
    std::function<void()> yes;
  };
  std::optional<Question> question;

 private:
  // The Diff pane and the lists follow what a pane's move did.
  void after(Moved moved);
  // On a commit row: its full id to the clipboard, and "copied {id}".
  void copy_id();
  // @: selects HEAD's commit, loading rows until it comes.
  void go_to_head();
  // The references and the stash windows (refs_keys.cpp). B and z open
  // them; Z asks for a stash's message.
  void open_references();
  void open_stashes();
  void ask_stash_message();
  // The keys a window leaves to the Tui, and its choice.
  void refs_key(Window::Outcome outcome, const term::Key& key);
  void stashes_key(Window::Outcome outcome, const term::Key& key);
  void chose_reference(const seltra::branches::Ref& ref);
  // Selects a commit of the History, the window closed so that it is seen.
  void show_commit(const seltra::Oid& id, std::string name);
  After handle_asking_key(const term::Key& key);
  // After the Session took in something: a question a refused action left,
  // and the open window's lines read again after a change.
  void after_refs_change(bool action_ended);
  // What the open references or stash window lists (its line styles read
  // them too).
  std::shared_ptr<Refs> refs_;
  std::shared_ptr<std::vector<seltra::stash::Entry>> stashes_;
  // The branch the references window selects once its lines are read again
  // (one just made).
  std::optional<std::string> select_ref_;
  void draw_bottom_line(term::Buffer& frame, term::Rect area);
  // "searching… N of M" while a search waits for rows.
  std::string progress();
  // The keys the bottom line names after the status message.
  const char* key_line() const;
  // Where the panes stand now.
  Spot spot() const;
  After handle_prompt_key(const term::Key& key);
  // A key while a window is open; what the window leaves to its owner.
  After handle_window_key(const term::Key& key);

  // The actions on parts of a file (partial.cpp): u and 1 (`lines`), v, d,
  // a and U.
  void stage_part(bool lines);
  void toggle_mark();
  void discard();
  void stage_all();
  void bring_back();
  After handle_question_key(const term::Key& key);
  // The Session's pick for the Diff cursor: the hunk under it, or with
  // `lines` (or a mark) the changed lines from the mark to it; or what to
  // say instead.
  seltra::Result<seltra::Session::Pick> pick(bool lines) const;
  // The cursor's goal once the action on `pick` is done.
  void aim_after(const seltra::Session::Pick& pick);

  // Search (search.cpp).
  void open_search();
  After handle_search_key(const term::Key& key);
  // n and N: the next match after the focused pane's position, or the
  // previous one before it, of the search last confirmed with Enter; round
  // the end.
  void search_again(Toward toward);
  // Goes to the first match of `text` at or after position `from` of the
  // focused pane (Next) or the last one before it, round the end; without
  // one says so and, for a typed text, goes back to `start`. A search that
  // must wait for rows to be read waits in `waiting_`.
  // With `on` a History search that finds nothing in the rows loaded, or
  // only round the end, loads more history a slice at a time and looks
  // on, until a match or the end.
  void seek(std::string text, std::size_t from, Toward toward, std::optional<Spot> start,
            bool on = false);
  // Lets a search that found nothing go on into history not loaded yet;
  // false when there is none.
  bool search_on();
  // Takes in what a search answered.
  void settle(const Answer& answer);
  // Back to the selection and scroll of `spot`.
  void back_to(const Spot& spot);
  void search_typed();
  // A search waiting for rows to be read: what it looks for, from where,
  // which way, and where a typed search began.
  struct Waiting {
    std::string text;
    std::size_t from = 0;
    Toward toward = Toward::Next;
    std::optional<Spot> start;
    bool on = false;  // loading more history when the rows loaded hold no match
    // The pane searched: the one focused when it began (keys answered while
    // it goes on may focus another).
    Pane pane = Pane::History;
  };
  std::optional<Waiting> waiting_;
  // The typed text that matched nothing in a History with more to load:
  // Enter then searches on.
  std::optional<std::string> onward_;

  // The Session's count of History loads that this Tui has seen start.
  std::size_t loads_seen_ = 0;
  bool reload_asked_ = false;
  // Until when the next frame waits (hold_frame).
  std::optional<std::chrono::steady_clock::time_point> hold_until_;
  // The commit running in the background: its message, kept for the next c
  // if git refuses it, and HEAD before it.
  struct Committing {
    std::string message;
    std::optional<seltra::Oid> head;
  };
  std::optional<Committing> committing_;
};

}  // namespace tui
