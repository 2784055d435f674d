// The working tree's refresh: the status read again, and the idle poll.

#include "seltra/session.hpp"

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
    changes = worktree::parse(*text);
    raw_status = std::move(*text);
  } else {
    changes = {};
    raw_status.clear();
  }
}

void Session::poll() {
  if (!workdir) return;
  const auto now = repo.head();
  if (now != head) {
    head = now;
    reload(worktree::IndexLock::Skipped);
    return;
  }
  auto text = worktree::raw_status(tree(), paths, worktree::IndexLock::Skipped);
  if (!text || *text == raw_status) return;
  raw_status = std::move(text).value();
  changes = worktree::parse(raw_status);
  if (selection && selection->is_working()) restore_file_selection();
}

}  // namespace seltra
