// Opening a repository view and reloading it.

#include "seltra/session.hpp"

#include <system_error>

#include "seltra/text.hpp"
#include "session/async.hpp"

namespace seltra {
namespace fs = std::filesystem;

Result<Session> Session::new_(const fs::path& path) {
  auto repo = Repository::discover(path);
  if (!repo) return repo.take_error();
  return with_repository(std::move(repo).value(), {});
}

Result<Session> Session::limited(const std::vector<fs::path>& paths) {
  if (paths.empty()) return Error{"no path given"};
  // Discovery starts from the nearest existing folder at or above the first
  // path, which may name a deleted file or folders that are gone.
  std::error_code ec;
  fs::path start = paths.front();
  while (!fs::is_directory(start, ec)) {
    fs::path parent = start.parent_path();
    if (parent.empty()) parent = ".";
    if (parent == start) break;
    start = std::move(parent);
  }
  auto repo = Repository::discover(start);
  if (!repo) return repo.take_error();
  return with_repository(std::move(repo).value(), paths);
}

Session Session::with_repository(Repository repository, const std::vector<fs::path>& paths) {
  Session s(std::move(repository));
  s.workdir = s.repo.workdir();
  s.paths = Paths::make(s.repo, paths);
  s.reload();
  return s;
}

void Session::open(const fs::path& path) {
  auto found = Repository::discover(path);
  if (!found) {
    message = found.error().text;
    return;
  }
  repo = std::move(found).value();
  workdir = repo.workdir();
  paths = Paths();
  reload();
}

std::string Session::name() const {
  if (workdir) {
    std::string last = workdir->filename().string();
    if (!last.empty()) return text::decode_lossy(last);
  }
  return "seltra";
}

void Session::reload() {
  if (busy()) {
    message = "busy";
    return;
  }
  reload(worktree::IndexLock::Allowed);
}

void Session::reload(worktree::IndexLock lock) {
  message.clear();
  reload_history();
  if (async_) {
    // The status's failure, when it comes, replaces the summary.
    summarise();
    ask_status(Then::Reload, lock);
  } else {
    reload_changes(lock);
    summarise();
  }
  ++view_;
  selection.reset();
  file.reset();
  files.clear();
  clear_diffs();
}

void Session::summarise() {
  if (!message.empty()) return;
  message = std::to_string(commits.size()) + " commits";
  if (paths.empty()) return;
  message += " touching ";
  for (std::size_t i = 0; i < paths.list().size(); ++i) {
    if (i) message += ", ";
    message += paths.list()[i];
  }
}

void Session::reload_history() {
  head = repo.head();
  auto loaded = report(history::load(repo, kCommitLimit, paths)).value_or(history::Loaded{});
  commits = std::move(loaded.commits);
  // The rows that could be read are shown, and, unless the status line
  // already tells something else, the first commit that could not be.
  if (loaded.skipped && message.empty()) report(Status(std::move(*loaded.skipped)));
  branches = report(branches::load(repo)).value_or(branches::Branches{});
}

}  // namespace seltra
