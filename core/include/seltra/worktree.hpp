#pragma once
// The working tree as git reports it: its status in two lists, and the
// diffs of their entries.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/change.hpp"
#include "seltra/git.hpp"
#include "seltra/paths.hpp"
#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra {
class Repository;
}

namespace seltra::worktree {

// Which list: the index against HEAD (status column X), or the work tree
// against the index, untracked files included (column Y).
enum class Side : std::uint8_t { Staged = 0, Unstaged = 1 };

struct Entry {
  // What the Files pane shows: path, or "old → new", decoded (lossily).
  std::string label;
  // The bytes git printed, which need not be UTF-8: every git command and
  // every read of the file get these, never the label, so that two names
  // that decode alike ("\xff.txt" and "\uFFFD.txt") stay two files.
  std::string path;
  ChangeKind kind = ChangeKind::Modified;
  // A rename in the index (R in column X): the original path's bytes, which
  // unstaging must put back as well; empty otherwise.
  std::string renamed_from{};
  // A path with merge stages in the index (DD, AU, UD, UA, DU, AA, UU):
  // staging it resolves the conflict, unstaging it would drop the stages.
  bool unmerged = false;
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Each list sorted by the bytes of `path` (stable); a path may be in both.
struct Changes {
  std::vector<Entry> staged;
  std::vector<Entry> unstaged;

  const std::vector<Entry>& of(Side side) const { return side == Side::Staged ? staged : unstaged; }
  friend bool operator==(const Changes&, const Changes&) = default;
};

// Whether git may take index.lock to refresh the index's stat information
// while it reads the status. The reads nobody asked for (the idle poll and
// the reload it starts) skip it, so that they never make the user's own
// `git commit` or `git add` in another terminal fail on the lock.
enum class IndexLock : std::uint8_t { Allowed, Skipped };

// `git status --porcelain=v1 -z -- PATHS...` in `dir` (the paths taken
// literally), its output untouched: raw bytes, not decoded; git's trimmed
// error output when it fails.
Result<std::string> raw_status(const git::Tree& dir, const Paths& paths,
                               IndexLock lock = IndexLock::Allowed);
// The two lists of a status text; fields it can't use are skipped. Paths
// are kept byte for byte as they appear in `text`; labels are decoded.
Changes parse(std::string_view text);

// The diff of one working-tree entry. Only so much of a huge diff is kept as
// the Diff pane can ever show (kKeptLines lines); `left_out` counts the
// lines of git's output past that.
struct Diff {
  std::vector<Hunk> hunks;
  std::size_t left_out = 0;
};

// The most hunk lines (headers included) kept of one file's diff: the Diff
// pane's scroll position is 16 bits wide, so nothing past that can be shown.
inline constexpr std::size_t kKeptLines = 65536;

// The hunks of `entry` on `side`. An untracked entry is looked at with
// lstat before anything reads it: a symbolic link gives its target text as
// one added line (as git shows a link), an untracked folder (its path ends
// in "/") the list of the untracked files in it (worktree::folder_listing),
// anything else that is not a regular file (a FIFO, a device) the single
// hunk "not a regular file"; a regular file is opened without following
// links and without blocking, and a zero byte in its first 8000 bytes makes
// it the single hunk "binary file"; only then does git diff it against
// /dev/null (no one-hunk patches). A tracked file goes through `git diff`
// (with "--cached" for the staged side), each hunk with its one-hunk patch.
// A type change (a file replaced by a link) comes in two parts, each hunk's
// patch with its own part's header.
Result<Diff> patch(const git::Tree& dir, const Entry& entry, Side side);

// Cuts git's unified diff of one file into hunks; every hunk's `patch` is
// the header of its part of the file (the text from the last line opening
// with "diff" up to the first hunk; the whole text before the first hunk
// when none does) followed by that hunk, byte for byte, undecoded.
std::vector<Hunk> split_hunks(std::string_view text);

// The changes made to the index and the history, each one run of git in the
// work tree `dir`. Paths, messages and patches reach git unchanged, as one
// argument each (or on standard input), never through a shell.

// `git add -- PATH`: an unstaged entry (untracked ones included) into the
// index; for a rename only the new path.
Status stage_file(const git::Tree& dir, const std::string& path);
// `git reset --quiet -- PATH`: a staged entry out of the index.
Status unstage_file(const git::Tree& dir, const std::string& path);
// unstage_file for an entry of the staged list: a rename resets both its
// paths, so that the original comes back and the new one is untracked again.
Status unstage_entry(const git::Tree& dir, const Entry& entry);

// Whether the file at `path` under `dir` holds a line that git's merge
// writes around a conflict ("<<<<<<<", "|||||||", "=======", ">>>>>>>" on
// their own or followed by a space). False for anything that is not a
// regular file, which is never opened.
bool has_conflict_markers(const git::Tree& dir, const std::string& path);

// `git commit -m MESSAGE`: git's standard output on success. A refusal is
// git's trimmed standard error; when that is empty (git explains "nothing to
// commit" on standard output) it is the last non-empty line of standard
// output instead, and when git said nothing at all (a hook that failed
// silently) "commit failed (exit status N)", so that a refusal always says
// something. git runs without a controlling terminal (as every git child
// does): a hook that asks on /dev/tty fails at once.
Result<std::string> commit(const git::Tree& dir, const std::string& message);

// `git commit` on the terminal (git::run_on_terminal): the user's editor,
// hooks that ask, signing prompts, the commit template, everything git does
// there. A refusal is the last non-empty line git wrote on standard error,
// or "commit failed (exit status N)" when it wrote none.
struct TerminalCommit {
  Status outcome;
  // git failed and may have left its words on the terminal: it wrote to
  // standard error, or it ended with an exit status and its standard
  // output (the terminal's, never seen here) may hold why ("nothing to
  // commit"). False after a success, and after a silent end by a signal
  // (Ctrl+C in the editor).
  bool words_left = false;
  // What git wrote on standard error (a hook's words among them), decoded
  // and trimmed; its standard output went to the terminal unread.
  std::string words;
};
TerminalCommit commit_on_terminal(const git::Tree& dir);

// `git apply --cached --whitespace=nowarn [--reverse] -` with `patch` (a
// hunk's one-hunk patch) on standard input: into the index when `stage`, out
// of it otherwise, byte for byte as shown. Only the index changes. The patch
// reaches git through an anonymous file, so git exiting before it read it
// all is never a broken pipe.
Status apply_hunk(const git::Tree& dir, const std::string& patch, bool stage);

// The work tree's root of an open repository; nullopt when it is bare.
std::optional<std::filesystem::path> workdir_of(const Repository& repository);

}  // namespace seltra::worktree
