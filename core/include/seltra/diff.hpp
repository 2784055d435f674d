#pragma once
// Commit diffs: the changed files of a commit and the hunks of one file.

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

// One changed file of a commit. The paths are the repository's own (relative
// to its root, "/" between components, decoded lossily); what the panes show
// is `label`.
struct FileChange {
  std::string path;         // the commit's side; for a deletion, the parent's
  std::optional<Oid> old;   // blob on the parent's side, only for 100xxx modes
  std::optional<Oid> new_;  // blob on the commit's side, only for 100xxx modes
  ChangeKind kind = ChangeKind::Modified;
  std::string old_path;  // a rename's source path; empty for every other kind
  // A stash's staged version of the file, listed after its work-tree
  // changes: " (staged)" follows its label.
  bool staged = false;
  friend bool operator==(const FileChange&, const FileChange&) = default;
};

// The display text of a rename: "old → new". The one place that spells it.
std::string rename_label(std::string_view old_path, std::string_view path);

// The display text of a change: its path, or rename_label for a rename,
// and " (staged)" after a staged one. The list `changes` returns is sorted
// by it.
std::string label(const FileChange& file);

// The files `commit` changed against its first parent (the empty tree when
// it has none or it can't be read), rename tracking as the repository
// configures it, kept when `paths` matches either of its paths, sorted by
// the bytes of its label (stable).
// Fails, with libgit2's text, only when the commit, its tree or a subtree
// that differs can't be read; a missing blob only costs its rename pairing.
Result<std::vector<FileChange>> changes(const Repository& repo, const Oid& commit,
                                        const Paths& paths);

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
