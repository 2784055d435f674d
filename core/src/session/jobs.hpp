#pragma once
// The Session's git runs in the background: what runs, and what is done
// with each result when it arrives.

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "diff/changes.hpp"
#include "seltra/git.hpp"
#include "seltra/session.hpp"
#include "worktree/change.hpp"
#include "worktree/diff_reader.hpp"

namespace seltra {

// What the status says about one path: its entry on each side, if any.
using Records = std::pair<std::optional<worktree::Entry>, std::optional<worktree::Entry>>;

inline Records records_of(const worktree::Changes& changes, const std::string& path) {
  auto find = [&](const std::vector<worktree::Entry>& list) -> std::optional<worktree::Entry> {
    for (const auto& e : list)
      if (e.path == path) return e;
    return std::nullopt;
  };
  return {find(changes.staged), find(changes.unstaged)};
}

// The status line after git staged (or unstaged) the file shown as `shown`,
// and when the status says it left the file as it was.
inline std::string staged_message(bool unstage, const std::string& shown) {
  return (unstage ? "unstaged " : "staged ") + shown;
}
inline std::string unchanged_message(bool unstage, const std::string& shown) {
  return unstage ? "nothing unstaged: git reset left " + shown + " as it was"
                 : "nothing staged: git add left " + shown + " as it was";
}

// The first line of a commit's output, without a carriage return.
inline std::string first_line(const std::string& out) {
  std::string line = out.substr(0, out.find('\n'));
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

// A staging that git reported done, to be checked against the status read
// after it: git succeeds without doing anything on some entries.
struct StagedCheck {
  std::string path;
  Records before;
  bool unstage = false;
};

// What a status read is for: new lists (a row selected, an action's
// refresh, a reload), or the idle look, which changes nothing when the text
// is the same and ignores a failure.
enum class Session::Then : std::uint8_t { Read, Poll };

enum class Session::ActionKind : std::uint8_t {
  Stage,
  Unstage,
  HunkIn,
  HunkOut,
  Commit,
  Switch,
  Create,
  Steps,  // a change made of several git runs (worktree/change.hpp)
  // refs.cpp
  SwitchTrack,
  CreateAt,
  Delete,
  StashApply,
  StashDrop,
  StashPush,
};

// The last discard's way back (U).
struct Session::Discarded {
  worktree::Kept kept;
};

struct Session::Jobs {
  // Every git child of the Session, each tagged with what asked for it and
  // the generation of that asker's state (below); a result whose
  // generation has passed is dropped where it is taken in (advance).
  git::Children children;
  // The generations: a status read counts only while it is the newest
  // asked for; a diff only while the Diff pane still shows what it was
  // asked for (view: bumped whenever `diffs` is emptied); the one action
  // always counts.
  struct Epochs {
    std::uint64_t status = 0, view = 0, action = 0, refs = 0;
  };
  Epochs epochs;

  // The check for the status read that follows a staging.
  std::optional<StagedCheck> check;
  struct Action {
    ActionKind kind;
    std::vector<std::string> args;
    std::string what;                      // the path or the branch name the message names
    std::string input;                     // standard input (a hunk's patch)
    std::optional<git::Children::Id> run;  // absent until started
    Records before;                        // staging: the path's entries before
    // ActionKind::Steps: the change that gives each git run, and whether
    // one ran (then the status is read again).
    std::unique_ptr<worktree::Steps> steps{};
    bool ran = false;
    // refs.cpp: the commit a deleted branch or a dropped stash held, the
    // stash entry's number and whether a stash is popped or restores its
    // index.
    Oid id{};
    std::size_t n = 0;
    bool pop = false, index = false;
  };
  // The Diff pane being filled from position `start` of the file order,
  // the commit's files patched here, a working-tree side's read by `reader`
  // (from a copy of the side's list, since the Session's may be replaced
  // meanwhile).
  struct Fill {
    std::vector<FileRef> order;
    std::optional<worktree::DiffReader> reader;
    std::size_t start = 0, pos = 0, visited = 0, total = 0;
    std::optional<FileStamp> stamp;  // of the file at `pos`, once asked for
  };

  std::optional<Action> action;
  std::unique_ptr<Fill> fill;
  // A change of several runs has ended: the status is read at the next
  // advance(), after the frame that says so.
  bool refresh = false;
  // The commit selected, whose details and files are still to be read:
  // its tree diff read a slice at a time (a stash entry's files at once).
  struct Showing {
    Oid id;
    bool started = false;
    std::optional<diff::ChangesReader> reader;
  };
  std::optional<Showing> showing;
};

}  // namespace seltra
