#pragma once
// Changes of the index and the work tree made of several git runs, each
// decided after the one before, with reads and checks in this process
// between them: staging or unstaging some lines of a file, and discarding
// them with a way back. Every partial change is checked against what was
// shown once git has run, and put back when git did something else.
//
// Whoever runs a change asks next() for a git run, runs it in the work tree
// (beside an event loop, or waiting for it), hands its end to take(), and
// goes on until next() has none; outcome() then says how it went. The
// Repository given to a change must outlive it.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "seltra/git.hpp"
#include "seltra/oid.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"
#include "seltra/worktree.hpp"
#include "worktree/partial.hpp"

namespace seltra::worktree {

// One git run a change asks for: its arguments after "-C" and the work
// tree, and its standard input.
struct Run {
  std::vector<std::string> args;
  std::string input;
};

// A discarded file's way back: its bytes before the discard (nothing when
// there was no file), kept in the object database as `blob` too, and what
// the file was right after the discard (nothing when it was gone), to tell
// whether it changed since.
struct Kept {
  std::string path;
  std::optional<std::string> bytes;
  std::uint32_t permissions = 0644;
  Oid blob;
  std::optional<Oid> after;
};

struct Outcome {
  bool changed = false;  // made, and found as shown
  std::string message;   // for the status line
  std::optional<Kept> kept;
};

class Steps {
 public:
  virtual ~Steps() = default;
  // The next git run; nothing once the change is over.
  virtual std::optional<Run> next() = 0;
  // The end of the run next() gave, or why it could not start.
  virtual void take(Result<git::Exit> exit) = 0;
  // Once the run next() gave has started, for a caller that does not wait
  // for it: work that must not hold git back (and is done in take()
  // otherwise).
  virtual void meanwhile() {}
  const Outcome& outcome() const { return outcome_; }

 protected:
  Outcome outcome_;
};

// Lines of one file's diff as the Diff pane showed them: its hunks (those
// of one side, in order) and, for each, which of its lines were picked.
struct Picked {
  std::string path;  // bytes
  PatchHead head;
  std::vector<RawHunk> hunks;
  std::vector<std::vector<bool>> lines;  // one per hunk
  // What the status line calls them: "hunk", "1 line", "3 lines".
  std::string what;
  // An untracked file: staging adds it with --intent-to-add first, and
  // takes it out again when nothing ends up staged.
  bool untracked = false;

  std::vector<Part> parts() const;
};

// What the Diff pane showed of a hunk, as git printed it: the hunk's own
// patch taken apart, or for an untracked file (whose hunks have none) the
// file read again; an error when that is not what was shown.
Result<OneHunk> raw_hunk(const git::Tree& dir, const std::string& path, const Hunk& shown,
                         bool untracked);

// The picked lines into the index (Apply::Stage) or out of it
// (Apply::Unstage); git applies them to the index alone.
std::unique_ptr<Steps> change_index(const Repository& repo, Picked picked, Apply apply);

// The picked lines out of the work tree: the file's bytes are kept in the
// object database first (git hash-object -w), then git applies the patch to
// the work tree alone; the file as git then cleans it must be what was
// worked out here, or the kept bytes go back.
std::unique_ptr<Steps> discard_lines(const Repository& repo, const git::Tree& dir, Picked picked);
// Every unstaged change of a tracked file: its bytes kept, then the file as
// the index has it (git restore --worktree); the staged part stays.
std::unique_ptr<Steps> discard_file(const git::Tree& dir, std::string path);
// An untracked file: its bytes kept, then it is removed.
std::unique_ptr<Steps> delete_untracked(const git::Tree& dir, std::string path);

// Whether the file of `kept` is no longer as the discard left it.
bool changed_since(const git::Tree& dir, const Kept& kept);
// Writes the kept bytes back (or removes the file a discard brought back).
Status put_back(const git::Tree& dir, const Kept& kept);

// Every listed entry of one side in one git run: git add -A over `paths`
// (Side::Unstaged; "staged all 2000 files", counted from git's own list) or
// git reset over them (Side::Staged; `listed` entries: "unstaged all 3
// files").
std::unique_ptr<Steps> change_all(Side side, const Paths& paths, std::size_t listed);

// Runs every step of `steps` in `dir`, waiting for each.
Outcome run_steps(const git::Tree& dir, Steps& steps);

// Whether a git run ended well, and else what it said (on one line).
bool git_ran(const Result<git::Exit>& exit);
std::string git_said(const Result<git::Exit>& exit);

}  // namespace seltra::worktree
