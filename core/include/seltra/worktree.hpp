#pragma once
// The working tree's status as git reports it.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "seltra/diff.hpp"
#include "seltra/result.hpp"

namespace seltra {
class Repository;
}

namespace seltra::worktree {

enum class Side : std::uint8_t { Staged = 0, Unstaged = 1 };

struct Entry {
  std::string label;  // what the Files pane shows: path, or "old → new"
  std::string path;   // as git printed it; what later git commands get
  ChangeKind kind = ChangeKind::Modified;
  friend bool operator==(const Entry&, const Entry&) = default;
};

struct Changes {
  std::vector<Entry> staged;
  std::vector<Entry> unstaged;

  const std::vector<Entry>& of(Side side) const { return side == Side::Staged ? staged : unstaged; }
};

// The changes made to the index and the history, each one run of git in the
// work tree `dir`. Paths, messages and patches reach git unchanged, as one
// argument each (or on standard input), never through a shell.

// `git add -- PATH`: an unstaged entry (untracked ones included) into the
// index; for a rename only the new path.
Status stage_file(const std::filesystem::path& dir, const std::string& path);
// `git reset --quiet -- PATH`: a staged entry out of the index.
Status unstage_file(const std::filesystem::path& dir, const std::string& path);

// `git commit -m MESSAGE`: git's standard output on success. A refusal is
// git's trimmed standard error; when that is empty (git explains "nothing to
// commit" on standard output) it is the last non-empty line of standard
// output instead, so that a refusal always says why.
Result<std::string> commit(const std::filesystem::path& dir, const std::string& message);

// `git apply --cached [--reverse] -` with `patch` (a hunk's one-hunk patch)
// on standard input: into the index when `stage`, out of it otherwise. Only
// the index changes. A write that fails (git exited before reading it all)
// is an error with the system's text, never the end of this process.
Status apply_hunk(const std::filesystem::path& dir, const std::string& patch, bool stage);

// The work tree's root of an open repository; nullopt when it is bare.
std::optional<std::filesystem::path> workdir_of(const Repository& repository);

}  // namespace seltra::worktree
