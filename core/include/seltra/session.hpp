#pragma once
// The state of one open repository view, and every operation the front end
// calls on it. The front end reads the public fields while drawing and
// changes them only through the operations.
//
// Nothing here waits. An operation that needs git or a slow read (a status,
// a commit's files and diffs, an action) starts it and returns at once with
// the new selection in place; an event loop waits on `watch` beside its
// terminal and calls `advance`, which takes in what arrived a bounded slice
// at a time, and loads the History with `load_step`. A library caller that
// wants the result at once calls `settle`.

#include <poll.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "seltra/branches.hpp"
#include "seltra/diff.hpp"
#include "seltra/git.hpp"
#include "seltra/history.hpp"
#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"
#include "seltra/stash.hpp"
#include "seltra/worktree.hpp"

namespace seltra {

namespace git {
struct Ended;
struct Tag;
}  // namespace git
namespace worktree {
class Steps;
struct Outcome;
}  // namespace worktree

using worktree::Side;

// Which way a step moves in a list: Up is towards the top.
enum class Direction : std::uint8_t { Up, Down };

// Which History row is selected: a working-tree row or a commit.
struct Selection {
  enum class Kind : std::uint8_t { Working, Commit };
  Kind kind = Kind::Commit;
  Side side = Side::Unstaged;  // Working only
  std::size_t index = 0;       // Commit only: index into `commits`

  static Selection working(Side s) { return {Kind::Working, s, 0}; }
  static Selection commit(std::size_t i) { return {Kind::Commit, Side::Unstaged, i}; }
  bool is_working() const { return kind == Kind::Working; }
  friend bool operator==(const Selection& a, const Selection& b) {
    return a.kind == b.kind && (a.kind == Kind::Working ? a.side == b.side : a.index == b.index);
  }
};

// Which file a Files item or a diff block is.
struct FileRef {
  enum class Kind : std::uint8_t { Commit, Working };
  Kind kind = Kind::Commit;
  Side side = Side::Unstaged;  // Working only
  std::size_t index = 0;       // into `files`, or into the side's list of `changes`

  static FileRef commit(std::size_t i) { return {Kind::Commit, Side::Unstaged, i}; }
  static FileRef working(Side s, std::size_t i) { return {Kind::Working, s, i}; }
  friend bool operator==(const FileRef& a, const FileRef& b) {
    return a.kind == b.kind && a.index == b.index && (a.kind == Kind::Commit || a.side == b.side);
  }
};

// One file's block in the Diff pane.
// What lstat said of a working-tree file (nothing read): a diff loaded with
// one stamp is out of date once the file's stamp differs.
struct FileStamp {
  bool exists = false;
  std::uint64_t size = 0, inode = 0;
  std::int64_t mtime_ns = 0;
  std::uint32_t mode = 0;
  friend bool operator==(const FileStamp&, const FileStamp&) = default;
};

struct FileDiff {
  std::string label;
  std::vector<Hunk> hunks;  // empty when there is no difference or loading failed
  FileRef file;
  ChangeKind kind = ChangeKind::Modified;
  // Lines of a huge working-tree diff that were not kept (see
  // worktree::kKeptLines); 0 for everything else.
  std::size_t left_out = 0;
  // The file's stamp just before its diff was read: unstaged working-tree
  // blocks only, for the poll.
  std::optional<FileStamp> stamp;
};

class Session {
 public:
  // The most commits a load walks.
  static constexpr std::size_t kCommitLimit = 32768;
  // The commits a reload walks and load_more adds: kCommitLimit, unless a
  // test wants a small history to reach its end.
  std::size_t commit_limit = kCommitLimit;
  // Diff loading stops before a file once more hunk lines than this are loaded.
  static constexpr std::size_t kLineBudget = 2047;

  // How far a new session has loaded when it is handed back: Loaded, all of
  // it (History, branches, status), as settle() leaves it; or Started, for
  // an event loop that shows the first rows while the rest come.
  enum class Ready : std::uint8_t { Loaded, Started };

  // Opens the repository containing `path`, unlimited.
  static Result<Session> new_(const std::filesystem::path& path, Ready ready = Ready::Loaded);
  // Opens the repository of the first path and limits the view to all of them.
  static Result<Session> limited(const std::vector<std::filesystem::path>& paths,
                                 Ready ready = Ready::Loaded);
  // `revisions` are the words of the command line that name revisions
  // (revisions::resolve), which the History then starts from instead of
  // every reference: read again at every load.
  static Session with_repository(Repository repository,
                                 const std::vector<std::filesystem::path>& paths,
                                 Ready ready = Ready::Loaded,
                                 std::vector<std::string> revisions = {});
  Session(Session&& o) noexcept;
  Session& operator=(Session&& o) noexcept;
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;
  // Reading git children still running are ended with it; an action's git
  // is left to finish.
  ~Session();

  // Points this view at another repository and starts its reload; on
  // failure only `message` changes. "busy" while an action runs.
  void open(const std::filesystem::path& path);
  // The work tree directory's own name, or "seltra".
  std::string name() const;
  // Where every git command of this view runs: the work tree and the
  // repository, both named on the command line. Only with a `workdir`.
  git::Tree tree() const { return {*workdir, repo.gitdir()}; }
  // Reads HEAD, the references and the branches again and starts the
  // History's load (its rows come with load_step) and a status read (it
  // comes with advance); clears the selection and the message, which says
  // "{} commits" once the last row is listed. The one status read that lets
  // git refresh the index (and so take index.lock): the user asked for it.
  // Refused with "busy" while an action runs.
  void reload();
  // How many History loads have started so far: a caller that steps them
  // sees from it that one began without being asked for (after a commit, a
  // branch change, or HEAD moved by another program).
  std::size_t history_loads() const { return history_loads_; }
  // Whether the History is still loading: rows, or texts of rows, to come.
  bool loading() const { return loader_ && !loader_->done(); }
  // Whether rows are still to come.
  bool listing() const { return loader_ && !loader_->listed(); }
  // About `budget` commits' worth of loading; rows that became final are
  // appended to `commits`.
  void load_step(std::size_t budget);
  // Reads now the texts of commits [first, first + count) still left empty
  // (they come from the commit-graph without them).
  void tell(std::size_t first, std::size_t count);
  // Whether the History stopped at commit_limit walked commits with more
  // beyond them.
  bool more_history() const { return loader_ && loader_->more(); }
  // Selects the commit `id` at once when its row is listed, else once its
  // row comes, the walk going on past its limit as far as needed; `name`
  // (what the user asked for: "HEAD", a tag) is for the status message
  // "{name} is not in the History" when it never comes. Another row
  // selected first ends the wait.
  void go_to(const Oid& id, std::string name);
  // Whether go_to still waits for its row.
  bool going_to() const { return going_to_.has_value(); }
  // How many commits the History's walk has gone through, touching the
  // limiting paths or not; 0 once the load is over.
  std::size_t walked() const { return loader_ ? loader_->walked() : 0; }
  // Goes on with the walk where it stopped, for commit_limit more commits,
  // loaded by load_step as after reload; the summary message then counts
  // them all. With paths the rows already listed keep their places (so the
  // selection stays on its commit) and may take new lanes.
  void load_more();

  // The failure rule: a failed result's text becomes `message` and nothing is
  // returned; a success is returned untouched.
  template <class T>
  std::optional<T> report(Result<T> result) {
    if (result) return std::move(result).value();
    message = std::move(result.take_error().text);
    return std::nullopt;
  }
  bool report(Status result) { return report<Ok>(std::move(result)).has_value(); }

  // Rows and navigation (rows.cpp). The History numbers the working-tree
  // rows first, then the commits; the Files list is the file order.
  std::vector<Side> working_rows() const;
  std::size_t rows() const;
  std::optional<std::size_t> row_of(const Selection& s) const;
  std::optional<Selection> selection_at(std::size_t row) const;
  // Stores `s` and starts loading what it shows: a commit's details, its
  // files (`files`, once its tree diff is done) and their diffs; a
  // working-tree row's status read again. Nothing for a commit out of
  // range. Another selection drops what this one still loads.
  void select(const Selection& s);
  // Selects the row next to the selected one (the first row when nothing or
  // a vanished row is selected); no wrapping at either end.
  void step(Direction direction);
  std::vector<FileRef> file_order() const;
  void step_file(Direction direction);
  void open_file(const FileRef& target);
  // After the status was read again: keeps the selected working-tree row
  // and, in its list, the file that was selected (the same path) while it is
  // still listed; otherwise the same position, or the last one when the list
  // got shorter.
  void restore_file_selection();

  // Diff loading (diffs.cpp): starts filling `diffs` from position `start`
  // of the file order until the line budget is used up, counting what was
  // left in `more_files`; the blocks come in file order with advance.
  void load_diff(std::size_t start);

  // Working tree (refresh.cpp and actions.cpp; a repository without one
  // makes these do nothing and set no message).
  // Starts a status read, never locking the index; a failure empties both
  // lists and is reported.
  void reload_changes();
  // The idle look for outside changes: HEAD moved reloads everything; a
  // changed status text is parsed again and the selection kept. Never
  // reports, never locks the index; skipped while git runs for the view.
  void poll();
  // Stages an entry of the unstaged list ("git add") or unstages an entry of
  // the staged list ("git reset"), as `side` says; then refreshes the status.
  void stage(Side side, std::size_t index);
  // Applies a hunk's one-hunk patch to the index (`stage`) or takes it out
  // of it; then refreshes the status.
  void apply_hunk(bool stage, const std::string& patch);
  // Parts of a file's diff (partial.cpp): lines of block `block` of
  // `diffs`, from line `first_line` of hunk `first_hunk` to line
  // `last_line` of hunk `last_hunk`, both included; whole hunks when the
  // lines are not given. `label` is the block's, to tell it is still the
  // same file.
  struct Pick {
    std::size_t block = 0;
    std::string label;
    std::size_t first_hunk = 0, last_hunk = 0;
    std::optional<std::size_t> first_line, last_line;
  };
  // Stages the picked lines of an unstaged block into the index, or takes
  // those of a staged block out of it ("staged hunk", "unstaged 3 lines").
  // The index git leaves is checked against what was shown and put back
  // when it differs. Refused with a message, never half done: a binary
  // file, a submodule, a type change ("stage the whole file with s"), a
  // conflict, a file changed since its diff was read (the diff is read
  // again), another action running ("busy").
  void stage_lines(const Pick& pick);
  // What d asks before discarding the picked lines of an unstaged block
  // ("discard this hunk of parse.c? y/N"), or why it won't.
  Result<std::string> ask_discard(const Pick& pick);
  // Discards them from the work tree, keeping the file's bytes first (in
  // the object database, and for bring_back); the index is never touched.
  void discard_lines(const Pick& pick);
  // The same for every unstaged change of entry `index` of the unstaged
  // list ("discard all unstaged changes of parse.c? y/N"); an untracked
  // file is deleted ("delete untracked parse.c? y/N").
  Result<std::string> ask_discard_file(std::size_t index);
  void discard_file(std::size_t index);
  // Every listed entry of `side` into the index (Unstaged: git add -A over
  // the limiting paths) or out of it (Staged: git reset), one git run:
  // "staged all 2000 files".
  void stage_all(Side side);
  // U: the last discard's file written back as it was before. Whether there
  // is one, and what U asks first when its file changed since the discard
  // ("parse.c changed since — overwrite? y/N"); nothing when it did not.
  bool can_bring_back() const;
  std::optional<std::string> bring_back_question() const;
  void bring_back();

  // `git commit -m TEXT` ("committing…" meanwhile); the first line of git's
  // output becomes `message`. The History and the branches are read again;
  // a selected commit is selected again, with its files and diffs, once its
  // row is listed.
  void commit(const std::string& text);
  // `git commit` with the terminal handed over (the caller leaves full-screen
  // mode around it; this one call waits for git); then as commit(),
  // `message` being "committed {8-digit id} {summary}" of the new HEAD, or
  // why git failed. True when git failed and its words may still be on the
  // terminal for the user to read (worktree::TerminalCommit::words_left).
  bool commit_on_terminal();
  // Checks out the branch `name` ("on {}"), or creates one at HEAD from the
  // trimmed `name` and checks it out ("created {}"; a blank name does
  // nothing). Both end in a reload, so the selection is cleared.
  void switch_(const std::string& name);
  void create_branch(const std::string& name);

  // The references and the stash, changed from their windows (refs.cpp).
  // Each runs git beside the loop as the actions above ("busy" while one
  // runs); git's refusal is its first line in `message` (all of it in
  // `said`). A change that moves HEAD reloads the History with the
  // selection following HEAD's commit; the others reload it as after a
  // commit, the selection kept. Branch and stash names reach git as one
  // argument each, after "--" where git takes one.
  //
  // `git switch --track -- REMOTE/NAME`: a local branch made to track the
  // remote-tracking branch `remote` ("on {local}").
  void switch_track(const std::string& remote);
  // A branch `name` (trimmed; a blank one does nothing) at commit `at`,
  // checked out with `check_out` ("on {name}, new at 1a2b3c4d"), else
  // only made ("created {name} at 1a2b3c4d").
  void create_branch_at(const std::string& name, const Oid& at, bool check_out);
  // `git branch -d -- NAME` (-D with `force`): "deleted {name} (was
  // 1a2b3c4d)", so that it can be made again. A branch git refuses as not
  // merged leaves `question` DeleteUnmerged.
  void delete_branch(const std::string& name, bool force);
  // The stash entry stash@{n} applied (`pop`: and dropped) with its index
  // restored (`index`), or without: "applied stash@{n}", "popped
  // stash@{n}". An index git can't restore leaves `question`
  // ApplyWithoutIndex; a conflict in the work tree says where and that the
  // entry is kept ("pop conflicted in parse.c — stash@{0} kept"). Refused,
  // and nothing run, when the stash changed since it was listed: the entry
  // must still be `id`.
  void apply_stash(std::size_t n, const Oid& id, bool pop, bool index);
  // `git stash drop stash@{n}`, when the entry is still `id`: "dropped
  // stash@{n} (was 1a2b3c4d)".
  void drop_stash(std::size_t n, const Oid& id);
  // `git stash push --include-untracked [--message=MESSAGE]`: everything
  // saved, untracked files included (an empty message makes git's own);
  // git's first line.
  void push_stash(const std::string& message);

  // What a refused action leaves to ask the user, when running git again
  // on a yes goes past the refusal; set when the action ends, for the
  // caller to take.
  struct Question {
    enum class Kind : std::uint8_t { DeleteUnmerged, ApplyWithoutIndex };
    Kind kind = Kind::DeleteUnmerged;
    std::string name;   // the branch, or the stash entry ("stash@{0}")
    std::size_t n = 0;  // ApplyWithoutIndex: the entry's number,
    Oid id;             // its stash commit,
    bool pop = false;   // and whether it was a pop
  };
  std::optional<Question> question;

  // The references window's list (branches::list), read now by
  // read_refs(), which also starts git's words for how the local branches
  // stand to their upstreams (branches::tracking_command); they fill in
  // `refs` when they come (advance says Changed). No git without a work
  // tree.
  std::vector<branches::Ref> refs;
  void read_refs();

  // The work in flight (jobs.cpp). True while an action (staging, a commit,
  // a branch change) runs or waits to start; another action, or a reload,
  // is then refused with "busy".
  bool busy() const;
  // True while a status read runs.
  bool reading_status() const;
  // True while the selected commit's details and files are still read, and
  // while blocks of the Diff pane are still to come.
  bool reading_files() const;
  bool filling() const;
  // Appends the descriptors to wait on. Returns how long the wait may last
  // at most in milliseconds: -1 for as long as nothing is ready, 0 when
  // there is work to do at once.
  int watch(std::vector<pollfd>& fds) const;
  // What `advance` took in.
  enum class Arrived : std::uint8_t {
    Nothing,
    Changed,      // something the screen shows changed
    ActionEnded,  // and an action's git ended (it may have used the terminal)
  };
  // Starts what the operations asked for and takes in whatever has arrived,
  // a bounded amount each time (kSlice of work in this process at most);
  // never blocks.
  Arrived advance();
  static constexpr std::chrono::milliseconds kSlice{4};
  // Whether nothing is left to take in: no git runs for the view, and no
  // History, files or diffs are still to load.
  bool idle() const;
  // Waits for everything started to end and takes it in, the History
  // loaded whole: what a library caller (a test, a tool) does after an
  // operation to have its result. Never the idle poll.
  void settle();

  Repository repo;
  history::Rows commits;
  std::vector<diff::FileChange> files;
  worktree::Changes changes;
  std::vector<FileDiff> diffs;
  branches::Branches branches;
  // The stash's entries, newest first, read with the branches; a stash
  // row's files are what its entry saved (stash::changes).
  std::vector<stash::Entry> stashes;
  std::string message;
  // Everything git wrote when the last action run beside the loop ended (its
  // standard error, a hook's words among them, then its standard output),
  // decoded and trimmed: for a reader who wants more than `message` holds.
  std::string said;
  Paths paths;
  // The revisions the History starts from, as named; empty: every reference
  // and HEAD.
  std::vector<std::string> revisions;
  std::string raw_status;
  std::optional<history::Details> details;
  std::optional<std::filesystem::path> workdir;
  std::optional<Selection> selection;
  std::optional<FileRef> file;
  std::size_t more_files = 0;
  std::optional<Oid> head;

 private:
  // The end of commit() and commit_on_terminal(): `outcome` through
  // report(); on success `message` becomes `shown` (the new HEAD described
  // when absent), the History and branches are read again, and a selected
  // commit is to be selected again once its row is listed.
  void take_commit(Status outcome, std::optional<std::string> shown);
  std::string describe_head() const;
  std::optional<history::Loader> loader_;  // while loading
  std::string summary_;                    // the summary message last set
  struct Jobs;
  explicit Session(Repository r);
  void start_reload(worktree::IndexLock lock);
  // What ends a reload once every row is listed, and once every text is
  // read: the summary message, or the first commit that could not be read.
  void listed();
  void told();
  std::size_t history_loads_ = 0;
  // Whether listed() sets the summary message ("{} commits") when nothing
  // else was said: not after a commit, whose own words stay even when empty.
  bool summarise_ = true;
  // A commit's reload: the commit that was selected, selected again once
  // its row is listed; dropped when the user selects another row first.
  std::optional<Oid> keep_;
  // After the poll's reload (HEAD moved elsewhere), what was selected
  // before: the commit, selected again once its row is listed; else, once
  // the History and the status are in, the same working-tree row, else the
  // first row. Dropped when the user selects a row first.
  struct Following {
    std::optional<Oid> commit;
    std::optional<Side> side;
  };
  std::optional<Following> following_;
  // Selects what following_ names, among commits[from, end) or, at the end,
  // by the rule above.
  void follow_on(std::size_t from);
  // go_to's commit and name, while its row has not come.
  std::optional<std::pair<Oid, std::string>> going_to_;
  // Selects go_to's commit if it is among commits[from, end); at the end of
  // the listing goes on past the limit, or says it never came.
  void find_going_to(std::size_t from);
  // Starts the History's load again after a commit (the status is read
  // apart), `kept` to be selected again when its row comes.
  void restart_history(std::optional<Oid> kept);
  // What both start: a new History load, HEAD and the branch list read
  // again.
  void begin_history();
  // Selects the kept commit if it is among commits[from, end).
  void find_kept(std::size_t from);
  // Replaces `changes`, noting which path the selected working-tree file had
  // in the list being replaced (for restore_file_selection).
  void set_changes(worktree::Changes next);
  std::optional<std::string> selected_path_;
  // The stamp of `path` in the work tree.
  FileStamp stamp_of(const std::string& path) const;
  // Whether a file of an unstaged block changed since its diff was loaded.
  bool diffs_outdated() const;
  // Empties the Diff pane, dropping what still fills it.
  void clear_diffs();
  // Where the History starts: the revisions resolved again (nullopt, and
  // reported, when one no longer names a revision), or every reference.
  std::optional<history::Starts> starts();

  // Partial changes (partial.cpp): the entry a working-tree block shows,
  // while it is still listed; the checks every partial change starts with;
  // a change made of several git runs, one after another beside the loop.
  const worktree::Entry* entry_of(const FileDiff& block) const;
  std::optional<std::string> refusal(const Pick& pick);
  void run_steps(std::unique_ptr<worktree::Steps> steps);
  // The next git run of the change being made started, or its end taken
  // in (ActionEnded).
  Arrived step_change();
  void finish_steps(const worktree::Outcome& outcome, bool ran_git);
  // The last discard's way back.
  struct Discarded;
  std::unique_ptr<Discarded> discarded_;

  // The work in flight (jobs.cpp).
  enum class Then : std::uint8_t;
  enum class ActionKind : std::uint8_t;
  // Starts a status read, letting go of the ones before it; false when none
  // could start (then reported).
  bool ask_status(Then then, worktree::IndexLock lock);
  // Queues an action's git run; false (and "busy") while one runs.
  bool ask_action(ActionKind kind, std::vector<std::string> args, std::string what,
                  std::string input = {});
  void start_fill(std::size_t start);
  // Takes in the blocks of the fill until `until`; true when the Diff pane
  // changed.
  bool advance_fill(std::chrono::steady_clock::time_point until);
  // The selected commit's details, then its files read until `until`;
  // true when what the panes show changed.
  bool advance_showing(std::chrono::steady_clock::time_point until);
  void finish_status(git::Ended& done);
  void finish_action(git::Ended& done);
  // refs.cpp: how a branch or stash action ended, and the History's reload
  // after one, the selection following HEAD or kept.
  struct RefsDone {
    ActionKind kind;
    std::string what;  // the branch or the stash entry the message names
    Oid id;            // the commit a deleted branch or a stash entry held
    std::size_t n = 0;
    bool pop = false, index = false;
  };
  void finish_refs_action(const RefsDone& done, const git::Exit& exit);
  void follow_head();
  void reload_after_change(bool moved_head);
  // Whether a result with `tag` is for the state the Session is in.
  bool fresh(const git::Tag& tag) const;
  std::unique_ptr<Jobs> jobs_;
};

}  // namespace seltra
