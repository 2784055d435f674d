// Parsing `git status --porcelain=v1 -z`: fields ended by NUL bytes; a
// record is "XY PATH" (X the index's letter, Y the work tree's), and a record
// whose X is R or C is followed by a field holding the original path.

#include <algorithm>
#include <optional>

#include "seltra/diff.hpp"
#include "seltra/text.hpp"
#include "seltra/worktree.hpp"

namespace seltra::worktree {
namespace {

std::optional<ChangeKind> kind_of(char letter) {
  switch (letter) {
    case 'A':
    case 'C':
      return ChangeKind::Added;
    case 'D':
      return ChangeKind::Deleted;
    case 'M':
    case 'T':
      return ChangeKind::Modified;
    case 'R':
      return ChangeKind::Renamed;
    case 'U':
      return ChangeKind::Conflicted;
    default:
      return std::nullopt;
  }
}

// Takes the fields of `text` one by one, left to right.
class Fields {
 public:
  explicit Fields(std::string_view text) : text_(text) {}
  std::optional<std::string_view> next() {
    if (pos_ >= text_.size()) return std::nullopt;
    const std::size_t end = std::min(text_.find('\0', pos_), text_.size());
    std::string_view field = text_.substr(pos_, end - pos_);
    pos_ = end + 1;
    return field;
  }

 private:
  std::string_view text_;
  std::size_t pos_ = 0;
};

// The letter pairs of a path with merge stages in the index.
bool unmerged(char x, char y) {
  return x == 'U' || y == 'U' || (x == y && (x == 'A' || x == 'D'));
}

void sort_by_path(std::vector<Entry>& list) {
  std::stable_sort(list.begin(), list.end(),
                   [](const Entry& a, const Entry& b) { return a.path < b.path; });
}

}  // namespace

Changes parse(std::string_view text) {
  Changes changes;
  Fields fields(text);
  while (auto field = fields.next()) {
    // A field of two bytes or fewer holds no path: not a record.
    if (field->size() < 3) continue;
    const char x = (*field)[0], y = (*field)[1];
    const std::string path(field->substr(3));
    if (x == '?') {
      changes.unstaged.push_back({text::decode_lossy(path), path, ChangeKind::Untracked});
      continue;
    }
    std::string label = text::decode_lossy(path);
    std::string renamed_from;
    // git follows a rename or copy with its original path, in either column
    // (a rename inside the work tree has R in column Y alone); the extra
    // field is never a record of its own.
    if (x == 'R' || x == 'C' || y == 'R' || y == 'C') {
      std::optional<std::string_view> original;
      while ((original = fields.next()) && original->empty()) {
      }
      if (original) {
        label = diff::rename_label(text::decode_lossy(*original), label);
        if (x == 'R') renamed_from = std::string(*original);
      }
    }
    const Entry entry{label, path, ChangeKind::Modified, renamed_from, unmerged(x, y)};
    if (auto kind = kind_of(x)) {
      changes.staged.push_back(entry);
      changes.staged.back().kind = *kind;
    }
    if (auto kind = kind_of(y)) {
      changes.unstaged.push_back(entry);
      changes.unstaged.back().kind = *kind;
    }
  }
  sort_by_path(changes.staged);
  sort_by_path(changes.unstaged);
  return changes;
}

}  // namespace seltra::worktree
