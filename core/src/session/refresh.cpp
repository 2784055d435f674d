// The working tree's refresh: the status read again, and the idle poll.

#include "seltra/session.hpp"
#include "session/jobs.hpp"

namespace seltra {

// Only the reads the user asks for outright (start-up and the r key, both
// through reload()) let git refresh the index: every other read happens
// while the user may be running git elsewhere, and must never make that git
// fail on index.lock.
void Session::reload_changes() {
  ask_status(Then::Read, worktree::IndexLock::Skipped);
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
    // What was selected is selected again in the new History, with what it
    // shows (follow_on).
    Following was;
    if (selection && selection->is_working())
      was.side = selection->side;
    else if (selection && selection->index < commits.size())
      was.commit = commits[selection->index].id;
    start_reload(worktree::IndexLock::Skipped);
    following_ = was;
    follow_on(0);
    return;
  }
  ask_status(Then::Poll, worktree::IndexLock::Skipped);
}

}  // namespace seltra
