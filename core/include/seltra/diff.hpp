#pragma once
// Commit diffs: the changed files of a commit and the hunks of one file.

#include <git2.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/change.hpp"
#include "seltra/linediff.hpp"
#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::diff {

struct FileChange {
  std::string path;         // "a" or, for renames, "old → new"
  std::optional<Oid> old;   // blob on the parent's side, only for 100xxx modes
  std::optional<Oid> new_;  // blob on the commit's side, only for 100xxx modes
  ChangeKind kind = ChangeKind::Modified;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// The files `commit` changed against its first parent (the empty tree when
// it has none or it can't be read), rename tracking as the repository
// configures it, kept by `paths`, sorted by the bytes of `path` (stable).
// Fails, with libgit2's text, only when the commit, its tree or a subtree
// that differs can't be read; a missing blob only costs its rename pairing.
Result<std::vector<FileChange>> changes(const Repository& repo, const Oid& commit,
                                        const Paths& paths);

// One tree-diff record as a FileChange.
FileChange describe(const git_diff_delta& delta);

// Turns the engine's hunks into display hunks.
struct Collector {
  std::vector<Hunk> hunks;
  void add(const linediff::Hunk& hunk);
};

// The hunks between two contents: none when they are equal; otherwise a NUL
// byte in either gives the single hunk "binary file", and text gives the
// engine's hunks through a Collector.
std::vector<Hunk> patch_contents(std::string_view old_text, std::string_view new_text);

// The hunks between the file's two blobs, as patch_contents gives them;
// missing blobs count as empty, and the same blob on both sides gives none.
Result<std::vector<Hunk>> patch(const Repository& repo, const FileChange& file);

}  // namespace seltra::diff
