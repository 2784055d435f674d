#include "seltra/session.hpp"

#include <system_error>

#include "seltra/git.hpp"
#include "seltra/text.hpp"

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
  message.clear();
  head = repo.head();
  commits =
      report(history::load(repo, kCommitLimit, paths)).value_or(std::vector<history::Commit>{});
  reload_changes();
  if (message.empty()) {
    message = std::to_string(commits.size()) + " commits";
    if (!paths.empty()) {
      message += " touching ";
      for (std::size_t i = 0; i < paths.list().size(); ++i) {
        if (i) message += ", ";
        message += paths.list()[i];
      }
    }
  }
  selection.reset();
  file.reset();
  files.clear();
  diffs.clear();
  more_files = 0;
}

}  // namespace seltra

namespace seltra {

std::vector<Side> Session::working_rows() const {
  std::vector<Side> rows;
  if (!workdir) return rows;
  if (!changes.unstaged.empty()) rows.push_back(Side::Unstaged);
  if (!changes.staged.empty()) rows.push_back(Side::Staged);
  return rows;
}

std::size_t Session::rows() const {
  return working_rows().size() + commits.size();
}

std::optional<std::size_t> Session::row_of(const Selection& s) const {
  auto working = working_rows();
  if (s.is_working()) {
    for (std::size_t i = 0; i < working.size(); ++i)
      if (working[i] == s.side) return i;
    return std::nullopt;
  }
  if (s.index < commits.size()) return working.size() + s.index;
  return std::nullopt;
}

std::optional<Selection> Session::selection_at(std::size_t row) const {
  auto working = working_rows();
  if (row < working.size()) return Selection::working(working[row]);
  if (row - working.size() < commits.size()) return Selection::commit(row - working.size());
  return std::nullopt;
}

void Session::select(const Selection& s) {
  selection = s;
  file.reset();
  diffs.clear();
  more_files = 0;
  files.clear();
  if (!s.is_working()) {
    if (s.index >= commits.size()) return;
    const Oid id = commits[s.index].id;
    details = report(history::details(repo, id));
    files = report(diff::changes(repo, id, paths)).value_or(std::vector<diff::FileChange>{});
    if (files.empty()) return;
    open_file(FileRef::commit(0));
    return;
  }
  details.reset();
  reload_changes();
  if (changes.of(s.side).empty()) return;
  open_file(FileRef::working(s.side, 0));
}

void Session::step(bool up) {
  std::size_t p = 0;
  if (selection) {
    if (auto row = row_of(*selection)) {
      p = *row;
      if (up) {
        if (p == 0) return;
        --p;
      } else {
        ++p;
      }
    }
  }
  if (auto target = selection_at(p)) select(*target);
}

std::vector<FileRef> Session::file_order() const {
  std::vector<FileRef> order;
  if (selection && selection->is_working()) {
    const std::size_t n = changes.of(selection->side).size();
    order.reserve(n);
    for (std::size_t i = 0; i < n; ++i) order.push_back(FileRef::working(selection->side, i));
  } else {
    order.reserve(files.size());
    for (std::size_t i = 0; i < files.size(); ++i) order.push_back(FileRef::commit(i));
  }
  return order;
}

namespace {
std::optional<std::size_t> position_of(const std::vector<FileRef>& order, const FileRef& f) {
  for (std::size_t i = 0; i < order.size(); ++i)
    if (order[i] == f) return i;
  return std::nullopt;
}
}  // namespace

void Session::step_file(bool up) {
  const auto order = file_order();
  std::size_t q = 0;
  if (file) {
    if (order.empty()) return;
    if (auto pos = position_of(order, *file)) {
      if (up) {
        if (*pos == 0) return;
        q = *pos - 1;
      } else {
        q = *pos + 1;
      }
    }
  }
  if (q < order.size()) open_file(order[q]);
}

void Session::open_file(const FileRef& target) {
  file = target;
  auto loaded = [&] {
    for (const auto& d : diffs)
      if (d.file == target) return true;
    return false;
  };
  if (loaded()) return;
  load_diff(0);
  if (loaded()) return;
  load_diff(position_of(file_order(), target).value_or(0));
}

void Session::restore_file_selection() {
  diffs.clear();
  more_files = 0;
  if (!selection || !selection->is_working()) return;
  const Side side = selection->side;
  const std::size_t n = changes.of(side).size();
  if (n > 0) {
    std::size_t index = 0;
    if (file && file->kind == FileRef::Kind::Working && file->side == side)
      index = std::min(file->index, n - 1);
    open_file(FileRef::working(side, index));
    return;
  }
  file.reset();
  selection.reset();
  auto working = working_rows();
  if (workdir && !working.empty()) select(Selection::working(working.front()));
}

}  // namespace seltra

namespace seltra {

void Session::load_diff(std::size_t start) {
  diffs.clear();
  more_files = 0;
  const auto order = file_order();
  if (start >= order.size()) return;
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
      // Working-tree entries only exist once the status has been read; their
      // patches come from git and join here with the working-tree module.
      const auto& list = changes.of(ref.side);
      if (!workdir || ref.index >= list.size()) continue;
      block.label = list[ref.index].label;
      block.kind = list[ref.index].kind;
    } else {
      if (ref.index >= files.size()) continue;
      const auto& change = files[ref.index];
      block.label = change.path;
      block.kind = change.kind;
      if (auto hunks = report(diff::patch(repo, change))) block.hunks = std::move(*hunks);
    }
    for (const auto& h : block.hunks) total += h.lines.size();
    diffs.push_back(std::move(block));
  }
}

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
    head = repo.head();
    commits =
        report(history::load(repo, kCommitLimit, paths)).value_or(std::vector<history::Commit>{});
  }
  reload_changes();
  restore_file_selection();
}

}  // namespace seltra
