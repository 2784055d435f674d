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
  std::string label;  // what the Files pane shows: path, or "old → new"
  std::string path;   // as git printed it; what later git commands get
  ChangeKind kind = ChangeKind::Modified;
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

// `git status --porcelain=v1 -z -- PATHS...` in `dir`, its output untouched
// (decoded); git's trimmed error output when it fails.
Result<std::string> raw_status(const git::Tree& dir, const Paths& paths,
                               IndexLock lock = IndexLock::Allowed);

// The two lists of a status text; fields it can't use are skipped. Paths
// are kept byte for byte as they appear in `text`.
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

// The hunks of `entry` on `side`: an untracked file against /dev/null (no
// one-hunk patches; a zero byte in its first 8000 bytes makes it the single
// hunk "binary file" without running git), a tracked file through
// `git diff` (with "--cached" for the staged side), each hunk with its
// one-hunk patch.
Result<Diff> patch(const git::Tree& dir, const Entry& entry, Side side);

// Cuts git's unified diff of one file into hunks; every hunk's `patch` is
// the text before the first hunk followed by that hunk, byte for byte.
std::vector<Hunk> split_hunks(std::string_view text);

// The changes made to the index and the history, each one run of git in the
// work tree `dir`. Paths, messages and patches reach git unchanged, as one
// argument each (or on standard input), never through a shell.

// `git add -- PATH`: an unstaged entry (untracked ones included) into the
// index; for a rename only the new path.
Status stage_file(const git::Tree& dir, const std::string& path);
// `git reset --quiet -- PATH`: a staged entry out of the index.
Status unstage_file(const git::Tree& dir, const std::string& path);

// `git commit -m MESSAGE`: git's standard output on success. A refusal is
// git's trimmed standard error; when that is empty (git explains "nothing to
// commit" on standard output) it is the last non-empty line of standard
// output instead, so that a refusal always says why.
Result<std::string> commit(const git::Tree& dir, const std::string& message);

// `git apply --cached [--reverse] -` with `patch` (a hunk's one-hunk patch)
// on standard input: into the index when `stage`, out of it otherwise. Only
// the index changes. A write that fails (git exited before reading it all)
// is an error with the system's text, never the end of this process.
Status apply_hunk(const git::Tree& dir, const std::string& patch, bool stage);

// The work tree's root of an open repository; nullopt when it is bare.
std::optional<std::filesystem::path> workdir_of(const Repository& repository);

}  // namespace seltra::worktree
