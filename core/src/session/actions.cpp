// The working tree's refresh and the actions that change the repository.

#include "seltra/git.hpp"
#include "seltra/session.hpp"

namespace seltra {

void Session::reload_changes() {
  // The working tree's status is read here once the status reader exists;
  // until then the working-tree lists stay empty.
  if (!workdir) return;
}

void Session::poll() {
  if (!workdir) return;
  const auto now = repo.head();
  if (now != head) {
    head = now;
    reload();
  }
}

void Session::stage(Side side, std::size_t index) {
  if (!workdir) return;
  const auto& list = changes.of(side);
  if (index >= list.size()) return;
  const std::string path = list[index].path;
  if (side == Side::Staged) {
    if (report(git::run(*workdir, {"reset", "--quiet", "--", path}))) message = "unstaged " + path;
  } else {
    if (report(git::run(*workdir, {"add", "--", path}))) message = "staged " + path;
  }
  reload_changes();
  restore_file_selection();
}

void Session::commit(const std::string& text) {
  if (!workdir) return;
  if (auto out = report(git::run(*workdir, {"commit", "-m", text}))) {
    message = out->substr(0, out->find('\n'));
    if (!message.empty() && message.back() == '\r') message.pop_back();
    reload_history();
  }
  reload_changes();
  restore_file_selection();
}

}  // namespace seltra
