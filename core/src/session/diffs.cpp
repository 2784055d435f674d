// Diff loading: the Diff pane's blocks, file after file of the file order,
// within the line budget.

#include <sys/stat.h>

#include <cstdint>
#include <optional>

#include "seltra/session.hpp"
#include "session/jobs.hpp"

namespace seltra {

void Session::clear_diffs() {
  // What still fills the pane is let go; its late blocks are not this
  // pane's.
  ++jobs_->epochs.view;
  jobs_->fill.reset();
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
  if (start >= file_order().size()) return;
  start_fill(start);
}

}  // namespace seltra
