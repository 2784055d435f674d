// Any bytes as the output of `git status --porcelain=v1 -z`, and as a
// multi-file diff: parsing never crashes, every entry's path (and a
// rename's original path) is a piece of the input, each list is sorted, and
// cutting a diff per file keeps what cutting it whole keeps.

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <set>
#include <string>
#include <string_view>

#include "seltra/worktree.hpp"
#include "worktree/hunks.hpp"

namespace {

// Every entry's path is the rest of one record after its two status letters
// and the separator, and a rename's original path is one whole field.
void check_status(std::string_view text) {
  using seltra::worktree::Entry;
  std::set<std::string_view> fields, paths;
  for (std::size_t start = 0; start <= text.size();) {
    const std::size_t end = std::min(text.find('\0', start), text.size());
    const std::string_view field = text.substr(start, end - start);
    fields.insert(field);
    if (field.size() >= 3) paths.insert(field.substr(3));
    start = end + 1;
  }
  const auto changes = seltra::worktree::parse(text);
  for (const auto* list : {&changes.staged, &changes.unstaged}) {
    for (std::size_t i = 0; i < list->size(); ++i) {
      const Entry& e = (*list)[i];
      if (!paths.count(e.path)) std::abort();
      if (e.label != e.path) {
        const std::string tail = " \u2192 " + e.path;
        if (!e.label.ends_with(tail)) std::abort();
        const std::string_view original(e.label.data(), e.label.size() - tail.size());
        if (original.empty() || !fields.count(original)) std::abort();
      }
      if (i > 0 && e.path < (*list)[i - 1].path) std::abort();
      if (e.kind == seltra::ChangeKind::Untracked && list == &changes.staged) std::abort();
    }
  }
}

void check_diff(std::string_view text) {
  const auto whole = seltra::worktree::split_hunks(text);
  seltra::worktree::HunkSplitter pieces;
  for (std::size_t i = 0; i < text.size(); i += 3) pieces.feed(text.substr(i, 3));
  if (pieces.finish().hunks != whole) std::abort();
  seltra::worktree::FileCutter cutter(16);
  cutter.feed(text);
  cutter.finish();
  for (const auto& [path, diff] : cutter.take_ready()) {
    std::size_t kept = 0;
    for (const auto& hunk : diff.hunks) kept += 1 + hunk.lines.size();
    if (kept > 16) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  check_status(text);
  check_diff(text);
  return 0;
}
