// Opening a repository view and reloading it.

#include "seltra/session.hpp"

#include <system_error>
#include <utility>

#include "git/children.hpp"
#include "seltra/revisions.hpp"
#include "seltra/text.hpp"
#include "session/jobs.hpp"

namespace seltra {
namespace fs = std::filesystem;

Result<Session> Session::new_(const fs::path& path, Ready ready) {
  auto repo = Repository::discover(path);
  if (!repo) return repo.take_error();
  return with_repository(std::move(repo).value(), {}, ready);
}

Result<Session> Session::limited(const std::vector<fs::path>& paths, Ready ready) {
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
  return with_repository(std::move(repo).value(), paths, ready);
}

Session Session::with_repository(Repository repository, const std::vector<fs::path>& paths,
                                 Ready ready, std::vector<std::string> revisions) {
  Session s(std::move(repository));
  s.workdir = s.repo.workdir();
  s.paths = Paths::make(s.repo, paths);
  s.revisions = std::move(revisions);
  s.start_reload(worktree::IndexLock::Allowed);
  if (ready == Ready::Loaded) s.settle();
  return s;
}

void Session::open(const fs::path& path) {
  if (busy()) {
    message = "busy";
    return;
  }
  auto found = Repository::discover(path);
  if (!found) {
    message = found.error().text;
    return;
  }
  // What still runs for the old repository is let go with its set.
  jobs_ = std::make_unique<Jobs>();
  loader_.reset();
  repo = std::move(found).value();
  workdir = repo.workdir();
  paths = Paths();
  revisions.clear();
  start_reload(worktree::IndexLock::Allowed);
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
  start_reload(worktree::IndexLock::Allowed);
}

void Session::start_reload(worktree::IndexLock lock) {
  summarise_ = true;
  keep_.reset();
  going_to_.reset();
  following_.reset();
  message.clear();
  summary_.clear();
  // The status starts before the references are read; its failure, when
  // it comes, replaces the summary.
  ask_status(Then::Read, lock);
  begin_history();
  selection.reset();
  jobs_->showing.reset();
  file.reset();
  files.clear();
  clear_diffs();
  if (!loader_) listed();
}

void Session::load_more() {
  if (!more_history()) return;
  message.clear();
  summary_.clear();
  loader_->extend(commit_limit);
}

void Session::load_step(std::size_t budget) {
  if (!loading()) return;
  const bool before = loader_->listed();
  const std::size_t from = commits.size();
  loader_->step(commits, budget);
  find_kept(from);
  find_going_to(from);
  if (!before && loader_->listed()) listed();
  follow_on(from);
  if (loader_->done()) told();
}

void Session::tell(std::size_t first, std::size_t count) {
  if (loader_) loader_->tell(commits, first, count);
}

void Session::listed() {
  // The rows that could be read are shown, and, unless the status line
  // already tells something else, the first commit that could not be.
  if (loader_) {
    if (auto skipped = loader_->take_skipped(); skipped && message.empty())
      report(Status(std::move(*skipped)));
  }
  if (keep_) {
    // The commit kept through a commit was pushed out of the list by the
    // commit limit.
    keep_.reset();
    file.reset();
    files.clear();
    clear_diffs();
  }
  const bool summarise = std::exchange(summarise_, true);
  if (!message.empty() || !summarise) return;
  // "main, v2.40.0 — 1234 commits": what the History starts from, when named.
  for (std::size_t i = 0; i < revisions.size(); ++i) {
    if (i) message += ", ";
    message += revisions[i];
  }
  if (!revisions.empty()) message += " \u2014 ";
  message += std::to_string(commits.size()) + " commits";
  if (!paths.empty()) {
    message += " touching ";
    for (std::size_t i = 0; i < paths.list().size(); ++i) {
      if (i) message += ", ";
      message += paths.list()[i];
    }
  }
  summary_ = message;
}

void Session::told() {
  // A commit listed from the commit-graph whose object can't be read keeps
  // empty texts, and is told like one left out of the walk.
  if (auto skipped = loader_->take_skipped(); skipped && message == summary_)
    report(Status(std::move(*skipped)));
  // A walk that stopped at its limit is kept, to go on from there.
  if (!loader_->more()) loader_.reset();
}

void Session::restart_history(std::optional<Oid> kept) {
  summarise_ = false;
  keep_ = kept;
  if (kept) selection.reset();
  summary_.clear();
  begin_history();
  if (!loader_) listed();
}

void Session::begin_history() {
  ++history_loads_;
  head = repo.head();
  loader_.reset();
  commits.clear();
  if (const auto starts = this->starts()) {
    if (auto started = report(history::Loader::start(repo, commit_limit, paths, *starts)))
      loader_ = std::move(*started);
  }
  branches = report(branches::load(repo)).value_or(branches::Branches{});
  stashes = report(stash::list(repo)).value_or(std::vector<stash::Entry>{});
}

std::optional<history::Starts> Session::starts() {
  if (revisions.empty()) return history::Starts{};
  if (auto named = report(revisions::resolve_all(repo, revisions)))
    return history::Starts{std::move(*named)};
  return std::nullopt;
}

void Session::go_to(const Oid& id, std::string name) {
  going_to_.reset();
  for (std::size_t i = 0; i < commits.size(); ++i) {
    if (commits[i].id != id) continue;
    if (!(selection && *selection == Selection::commit(i))) select(Selection::commit(i));
    return;
  }
  going_to_.emplace(id, std::move(name));
  find_going_to(commits.size());
}

void Session::find_going_to(std::size_t from) {
  if (!going_to_) return;
  for (std::size_t i = from; i < commits.size(); ++i) {
    if (commits[i].id != going_to_->first) continue;
    going_to_.reset();
    select(Selection::commit(i));
    return;
  }
  if (loader_ && !loader_->listed()) return;
  if (more_history()) {
    load_more();
    return;
  }
  message = going_to_->second + " is not in the History";
  going_to_.reset();
}

void Session::follow_on(std::size_t from) {
  if (!following_) return;
  if (following_->commit) {
    for (std::size_t i = from; i < commits.size(); ++i) {
      if (commits[i].id != *following_->commit) continue;
      following_.reset();
      select(Selection::commit(i));
      return;
    }
  }
  if (listing() || reading_status()) return;
  const Following was = *std::exchange(following_, std::nullopt);
  if (was.side && !changes.of(*was.side).empty()) {
    select(Selection::working(*was.side));
  } else {
    step(Direction::Down);  // the first row
  }
}

void Session::find_kept(std::size_t from) {
  if (!keep_) return;
  for (std::size_t i = from; i < commits.size(); ++i) {
    if (commits[i].id != *keep_) continue;
    keep_.reset();
    selection = Selection::commit(i);
    // Its files stayed; the diffs may have been emptied meanwhile.
    if (file) open_file(*file);
    return;
  }
}

}  // namespace seltra
