// The working tree's refresh: the status read again, and the idle poll.

#include "seltra/session.hpp"
#include "session/async.hpp"

namespace seltra {

// Only the reads the user asks for outright (start-up and the r key, both
// through reload()) let git refresh the index: every other read happens
// while the user may be running git elsewhere, and must never make that git
// fail on index.lock.
void Session::reload_changes() {
  reload_changes(worktree::IndexLock::Skipped);
}

void Session::reload_changes(worktree::IndexLock lock) {
  if (!workdir) return;
  if (auto text = report(worktree::raw_status(tree(), paths, lock))) {
    set_changes(worktree::parse(*text));
    raw_status = std::move(*text);
  } else {
    set_changes({});
    raw_status.clear();
  }
}

void Session::set_changes(worktree::Changes next) {
  selected_path_.reset();
  if (file && file->kind == FileRef::Kind::Working) {
    const auto& list = changes.of(file->side);
    if (file->index < list.size()) selected_path_ = list[file->index].path;
  }
  changes = std::move(next);
}

void Session::poll() {
  if (!workdir) return;
  // The action's own refresh, or a status read in flight, comes first.
  if (busy() || reading_status()) return;
  const auto now = repo.head();
  if (now != head) {
    head = now;
    // In the background the History is only started.
    if (background_)
      start_reload(worktree::IndexLock::Skipped);
    else
      reload(worktree::IndexLock::Skipped);
    return;
  }
  if (background_) {
    ask_status(Then::Poll, worktree::IndexLock::Skipped);
    return;
  }
  auto text = worktree::raw_status(tree(), paths, worktree::IndexLock::Skipped);
  if (!text) return;
  if (*text == raw_status) {
    // The status stays the same while a file already listed as changed is
    // changed again: its diff is read again when lstat says so.
    if (file && diffs_outdated()) {
      const FileRef selected = *file;
      clear_diffs();
      open_file(selected);
    }
    return;
  }
  raw_status = std::move(text).value();
  set_changes(worktree::parse(raw_status));
  if (selection && selection->is_working()) restore_file_selection();
}

}  // namespace seltra
