// The actions that change the repository, each one git run. Every action
// reports its outcome in `message` and then refreshes what it may have
// changed, also when git refused it, so that the view matches the
// repository afterwards.

#include <algorithm>

#include "seltra/branches.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"

namespace seltra {

void Session::stage(Side side, std::size_t index) {
  if (!workdir) return;
  const auto& list = changes.of(side);
  if (index >= list.size()) return;
  const std::string path = list[index].path;
  if (side == Side::Staged) {
    if (report(worktree::unstage_file(tree(), path))) message = "unstaged " + path;
  } else {
    if (report(worktree::stage_file(tree(), path))) message = "staged " + path;
  }
  reload_changes();
  restore_file_selection();
}

void Session::apply_hunk(bool stage, const std::string& patch) {
  if (!workdir) return;
  if (report(worktree::apply_hunk(tree(), patch, stage)))
    message = stage ? "staged hunk" : "unstaged hunk";
  reload_changes();
  restore_file_selection();
}

void Session::commit(const std::string& text) {
  if (!workdir) return;
  // A selected commit stays selected, wherever the new commit moves it.
  std::optional<Oid> kept;
  if (selection && !selection->is_working() && selection->index < commits.size())
    kept = commits[selection->index].id;
  if (auto out = report(worktree::commit(tree(), text))) {
    message = out->substr(0, out->find('\n'));
    if (!message.empty() && message.back() == '\r') message.pop_back();
    reload_history();
    if (kept) {
      auto it = std::find_if(commits.begin(), commits.end(),
                             [&](const history::Commit& c) { return c.id == *kept; });
      if (it != commits.end()) {
        selection = Selection::commit(static_cast<std::size_t>(it - commits.begin()));
      } else {
        // Pushed out of the list by the commit limit.
        selection.reset();
        file.reset();
        files.clear();
        kept.reset();
      }
    }
  }
  reload_changes();
  restore_file_selection();
  if (kept && file) open_file(*file);
}

void Session::switch_(const std::string& name) {
  if (!workdir) return;
  if (!report(branches::switch_(tree(), name))) return;
  reload(worktree::IndexLock::Skipped);
  message = "on " + name;
}

void Session::create_branch(const std::string& name) {
  if (!workdir) return;
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return;
  if (!report(branches::create(tree(), trimmed))) return;
  reload(worktree::IndexLock::Skipped);
  message = "created " + trimmed;
}

}  // namespace seltra
