#pragma once
// Taking part of a file's hunks: the patch that stages, unstages or discards
// only some of their changed lines, and what that patch does to the file,
// worked out here from what was shown so that git's result can be checked
// against it. No repository and no git: bytes in, bytes out.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/change.hpp"

namespace seltra::worktree {

// Where the picked lines go. Stage: lines of the unstaged diff (index
// against work tree) into the index. Unstage: lines of the staged diff (HEAD
// against index) out of the index. Discard: lines of the unstaged diff out
// of the work tree. Stage applies the diff forwards to its old side; the
// other two take it back from its new side.
enum class Apply : std::uint8_t { Stage, Unstage, Discard };

// One hunk as git printed it. Its lines are the hunk's body lines in order,
// one per `Line` of the shown Hunk (so an index into Hunk::lines is one into
// `lines`); a line's bytes lack the marker and keep the line end, which the
// last line of a file may not have (the Marker line after it says so, and
// has no bytes).
struct RawHunk {
  struct Line {
    LineKind kind = LineKind::Context;
    std::string bytes;
    friend bool operator==(const Line&, const Line&) = default;
  };
  std::uint32_t old_start = 0, old_count = 0, new_start = 0, new_count = 0;
  std::vector<Line> lines;
  friend bool operator==(const RawHunk&, const RawHunk&) = default;
};

// What the header of a file's patch says about the file: a side that is
// /dev/null (the file is created or deleted), and its modes (0 when the
// header names none).
struct PatchHead {
  bool old_absent = false, new_absent = false;
  std::uint32_t old_mode = 0, new_mode = 0;
  friend bool operator==(const PatchHead&, const PatchHead&) = default;
};

// A one-hunk patch (Hunk::patch) taken apart. Nothing for a text that is
// not one plain hunk of one file: a combined diff, a header that lies about
// its counts, a body line without a marker git writes (a hunk cut short).
struct OneHunk {
  PatchHead head;
  RawHunk hunk;
};
std::optional<OneHunk> parse_one_hunk(std::string_view patch);

// The diff git shows of an untracked file with `content` against /dev/null:
// one hunk of added lines; nothing for an empty file.
std::optional<RawHunk> added_file(std::string_view content);

// Whether `raw` is what `shown` shows: the same kinds, and the same texts
// once decoded and trimmed as the Diff pane has them.
bool shows(const RawHunk& raw, const Hunk& shown);

// Some lines of one hunk: `picked[i]` for raw.lines[i] (a missing entry is
// false; context and marker lines picked count for nothing).
struct Part {
  const RawHunk* hunk = nullptr;
  std::vector<bool> picked;
};

// What an edit does to the file it is applied to (the target: the index for
// Stage and Unstage, the work tree for Discard): `pre` is replaced by `post`
// after the first `at` lines. Lines keep their line ends.
struct Piece {
  std::size_t at = 0;
  std::vector<std::string> pre, post;
};

// The hunks of a patch applied forwards to the target, whatever `Apply`
// says: the target's lines that the change leaves are context, the ones it
// takes are removed, the ones it brings are added. A line the change brings
// after a last line without a line end gives that line one.
struct Edit {
  std::string hunks;  // "@@ -a,b +c,d @@" headers and bodies, counts exact
  std::vector<Piece> pieces;
  std::size_t picked = 0;       // changed lines taken
  bool left_out = false;        // changed lines of these hunks not taken
  bool removes_target = false;  // the whole target goes, not just its lines
  bool creates_target = false;  // the target does not exist yet
  std::uint32_t mode = 0;       // of the file created or removed
};

// The edit taking the picked lines of `parts` (hunks of one file's diff, in
// the order of the diff) in the direction `apply`. `head` is the diff's
// header: taking every line of a hunk that created the file out of the index
// (or out of the work tree) removes the file rather than emptying it, and a
// deleted file is created again. Nothing when no changed line is picked.
std::optional<Edit> build_edit(const PatchHead& head, std::span<const Part> parts, Apply apply);

// The patch of `path` (bytes, quoted as git quotes names) for `edit`: its
// file header (a creation or a deletion with edit.mode, or a change of an
// existing file, never a change of mode) followed by edit.hunks.
std::string patch_text(std::string_view path, const Edit& edit);

// The target's content after `edit`, or nothing when the target does not
// hold what the edit replaces where it says.
std::optional<std::string> apply_edit(std::string_view target, const Edit& edit);

// `path` as git writes it in a patch after `prefix` ("a/"): in double quotes
// with C escapes when it holds a byte git would quote (or a space).
std::string quote_path(std::string_view prefix, std::string_view path);

}  // namespace seltra::worktree
