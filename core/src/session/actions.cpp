// The actions that change the repository, each one git run.

#include "seltra/git.hpp"
#include "seltra/session.hpp"
#include "worktree/commands.hpp"

namespace seltra {

void Session::stage(Side side, std::size_t index) {
  if (!workdir) return;
  const auto& list = changes.of(side);
  if (index >= list.size()) return;
  const std::string path = list[index].path;
  if (side == Side::Staged) {
    if (report(git::run(*workdir, worktree::commands::reset(path)))) message = "unstaged " + path;
  } else {
    if (report(git::run(*workdir, worktree::commands::add(path)))) message = "staged " + path;
  }
  reload_changes();
  restore_file_selection();
}

void Session::commit(const std::string& text) {
  if (!workdir) return;
  if (auto out = report(git::run(*workdir, worktree::commands::commit(text)))) {
    message = out->substr(0, out->find('\n'));
    if (!message.empty() && message.back() == '\r') message.pop_back();
    reload_history();
  }
  reload_changes();
  restore_file_selection();
}

}  // namespace seltra
