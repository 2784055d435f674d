// Diff loading: the Diff pane's blocks, file after file of the file order,
// within the line budget.

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "seltra/session.hpp"

namespace seltra {

void Session::clear_diffs() {
  drop_fill();
  diffs.clear();
  more_files = 0;
}

FileStamp Session::stamp_of(const std::string& path) const {
  FileStamp stamp;
  struct stat st {};
  if (!workdir || ::lstat((*workdir / path).c_str(), &st) != 0) return stamp;
  stamp.exists = true;
  stamp.size = static_cast<std::uint64_t>(st.st_size);
  stamp.inode = static_cast<std::uint64_t>(st.st_ino);
  stamp.mtime_ns = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
  stamp.mode = static_cast<std::uint32_t>(st.st_mode);
  return stamp;
}

bool Session::diffs_outdated() const {
  for (const FileDiff& d : diffs) {
    if (!d.stamp || d.file.kind != FileRef::Kind::Working) continue;
    const auto& list = changes.of(d.file.side);
    if (d.file.index < list.size() && stamp_of(list[d.file.index].path) != *d.stamp) return true;
  }
  return false;
}

void Session::load_diff(std::size_t start) {
  clear_diffs();
  const auto order = file_order();
  if (start >= order.size()) return;
  if (background_ && order[start].kind == FileRef::Kind::Working) {
    start_fill(start);
    return;
  }
  std::size_t total = 0, visited = 0;
  for (std::size_t pos = start; pos < order.size(); ++pos) {
    if (visited > 0 && total > kLineBudget) {
      more_files = (order.size() - start) - visited;
      return;
    }
    ++visited;
    const FileRef& ref = order[pos];
    FileDiff block;
    block.file = ref;
    if (ref.kind == FileRef::Kind::Working) {
      const auto& list = changes.of(ref.side);
      if (!workdir || ref.index >= list.size()) continue;
      block.label = list[ref.index].label;
      block.kind = list[ref.index].kind;
      if (ref.side == Side::Unstaged) block.stamp = stamp_of(list[ref.index].path);
      if (auto diff = report(worktree::patch(tree(), list[ref.index], ref.side))) {
        block.hunks = std::move(diff->hunks);
        block.left_out = diff->left_out;
      }
    } else {
      if (ref.index >= files.size()) continue;
      const auto& change = files[ref.index];
      block.label = diff::label(change);
      block.kind = change.kind;
      if (auto hunks = report(diff::patch(repo, change))) block.hunks = std::move(*hunks);
    }
    for (const auto& h : block.hunks) total += h.lines.size();
    diffs.push_back(std::move(block));
  }
}

}  // namespace seltra
