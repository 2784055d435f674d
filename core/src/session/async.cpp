// The Session's git runs in the background. Every run is a child whose end
// the event loop waits for beside the terminal; what it brings is applied
// here, unless the user has left what asked for it.

#include "session/async.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "git/commands.hpp"
#include "seltra/text.hpp"

namespace seltra {

Session::Session(Repository r) : repo(std::move(r)) {}
Session::Session(Session&& o) noexcept = default;
Session& Session::operator=(Session&& o) noexcept = default;
Session::~Session() = default;

void Session::defer_git() {
  if (!async_) async_ = std::make_unique<Async>();
}

bool Session::busy() const {
  return async_ && async_->action.has_value();
}

bool Session::reading_status() const {
  return async_ && !async_->statuses.empty();
}

bool Session::filling() const {
  return async_ && async_->fill;
}

void Session::drop_fill() {
  if (async_) async_->fill.reset();
}

bool Session::ask_status(Then then, worktree::IndexLock lock) {
  if (!workdir) return false;
  auto task = git::Task::start(tree(), git::commands::status(paths, lock));
  if (!task) {
    // As a status that failed at once.
    if (then == Then::Poll) return false;
    report(Status(task.take_error()));
    changes = {};
    raw_status.clear();
    return false;
  }
  async_->statuses.push_back({std::move(task).value(), then, ++async_->next_seq, {}});
  return true;
}

bool Session::ask_action(ActionKind kind, std::vector<std::string> args, std::string what,
                         std::string input) {
  if (busy()) {
    message = "busy";
    return false;
  }
  async_->action = Async::Action{kind, std::move(args), std::move(what), std::move(input), {}, {}};
  return true;
}

void Session::start_fill(std::size_t start) {
  auto fill = std::make_unique<Async::Fill>();
  fill->side = selection && selection->is_working() ? selection->side : Side::Unstaged;
  fill->entries = changes.of(fill->side);
  fill->order = file_order();
  fill->start = fill->pos = start;
  fill->loader.emplace(tree(), fill->side, fill->entries);
  async_->fill = std::move(fill);
  advance_fill();
}

// Takes in the files whose diffs are complete, in order, until the line
// budget is used up; when the fill from the top ends without the selected
// file, it goes on from that file's position.
bool Session::advance_fill() {
  Async::Fill& fill = *async_->fill;
  bool changed = false;
  for (;; ++fill.pos) {
    if (fill.pos >= fill.order.size()) break;
    if (fill.visited > 0 && fill.total > kLineBudget) {
      more_files = (fill.order.size() - fill.start) - fill.visited;
      break;
    }
    const FileRef ref = fill.order[fill.pos];
    if (ref.index >= fill.entries.size()) {
      ++fill.visited;
      continue;
    }
    // The stamp is taken before git first reads the file.
    if (!fill.stamp && fill.side == Side::Unstaged)
      fill.stamp = stamp_of(fill.entries[ref.index].path);
    auto got = fill.loader->try_get(ref.index);
    if (!got) return changed;
    ++fill.visited;
    FileDiff block;
    block.stamp = std::exchange(fill.stamp, std::nullopt);
    block.file = ref;
    block.label = fill.entries[ref.index].label;
    block.kind = fill.entries[ref.index].kind;
    if (auto diff = report(std::move(*got))) {
      block.hunks = std::move(diff->hunks);
      block.left_out = diff->left_out;
    }
    for (const auto& h : block.hunks) fill.total += h.lines.size();
    diffs.push_back(std::move(block));
    changed = true;
  }
  const std::size_t start = fill.start;
  async_->fill.reset();
  if (start == 0 && file) {
    const bool loaded =
        std::any_of(diffs.begin(), diffs.end(), [&](const FileDiff& d) { return d.file == *file; });
    if (!loaded) {
      const auto order = file_order();
      auto it = std::find(order.begin(), order.end(), *file);
      if (it != order.end()) load_diff(static_cast<std::size_t>(it - order.begin()));
    }
  }
  return true;
}

void Session::finish_status(std::size_t run) {
  Async::Status done = std::move(async_->statuses[run]);
  async_->statuses.erase(async_->statuses.begin() + static_cast<std::ptrdiff_t>(run));
  // A newer read was asked for meanwhile: it brings fresher lists (and
  // makes the check a staging waits for).
  for (auto& other : async_->statuses) {
    if (other.seq > done.seq) {
      if (done.check && !other.check) other.check = std::move(done.check);
      return;
    }
  }
  const git::Exit& exit = done.task.exit();
  if (done.then == Then::Poll) {
    if (exit.code != 0) return;
    // The bytes git printed: paths need not be UTF-8.
    if (exit.out == raw_status) {
      // A file already listed as changed may have changed again: its diff
      // is read again when lstat says so.
      if (file && diffs_outdated()) {
        const FileRef selected = *file;
        clear_diffs();
        open_file(selected);
      }
      return;
    }
    raw_status = exit.out;
  } else if (report(git::commands::outcome(exit))) {
    raw_status = exit.out;
  } else {
    raw_status.clear();
  }
  set_changes(worktree::parse(raw_status));
  drop_fill();
  if (done.check && records_of(changes, done.check->path) == done.check->before) {
    const std::string shown = text::decode_lossy(done.check->path);
    message = unchanged_message(done.check->unstage, shown);
  }
  // The selected working-tree row opens its file: the one selected (by
  // path) when it is still listed, else the same position; the first one
  // for a row just selected. A row whose list emptied gives way to the
  // first working-tree row left. A selected commit keeps its files and
  // diffs: the lists are not what it shows; so does one that a commit's
  // reload is to select again.
  if (selection ? selection->is_working() : !keep_) restore_file_selection();
}

namespace {

// All that git wrote: its standard error, then its standard output.
std::string words_of(const git::Exit& exit) {
  const std::string err = text::decode_lossy(exit.err);
  const std::string out = text::decode_lossy(exit.out);
  std::string words(text::trim(err));
  if (!text::trim(out).empty()) {
    if (!words.empty()) words += '\n';
    words += text::trim(out);
  }
  return words;
}

}  // namespace

void Session::finish_action() {
  Async::Action done = std::move(*async_->action);
  async_->action.reset();
  const git::Exit& exit = done.task->exit();
  said = words_of(exit);
  std::optional<StagedCheck> check;
  switch (done.kind) {
    case ActionKind::Stage:
    case ActionKind::Unstage:
      if (report(git::commands::outcome(exit))) {
        const bool unstage = done.kind == ActionKind::Unstage;
        message = staged_message(unstage, text::decode_lossy(done.what));
        check = StagedCheck{done.what, std::move(done.before), unstage};
      }
      break;
    case ActionKind::HunkIn:
    case ActionKind::HunkOut:
      if (report(git::commands::outcome(exit)))
        message = done.kind == ActionKind::HunkIn ? "staged hunk" : "unstaged hunk";
      break;
    case ActionKind::Commit: {
      auto out = git::commands::commit_outcome(exit);
      bool kept = false;
      if (out) {
        kept = take_commit(Ok{}, first_line(*out));
      } else {
        kept = take_commit(out.take_error(), std::nullopt);
      }
      if (kept && file) open_file(*file);
      break;
    }
    case ActionKind::Switch:
    case ActionKind::Create:
      if (!report(git::commands::outcome(exit))) return;
      // The History is only started: the loop loads it in slices.
      start_reload(worktree::IndexLock::Skipped);
      message = (done.kind == ActionKind::Switch ? "on " : "created ") + done.what;
      return;
  }
  if (ask_status(Then::Read, worktree::IndexLock::Skipped))
    async_->statuses.back().check = std::move(check);
}

int Session::watch(std::vector<pollfd>& fds) const {
  if (!async_) return -1;
  int wait = -1;
  // Without a descriptor for a child's end, it is asked at intervals.
  constexpr int kAsk = 10;
  auto task = [&](const git::Task& t) {
    if (t.fd() >= 0)
      fds.push_back({t.fd(), POLLIN, 0});
    else
      wait = kAsk;
  };
  for (const auto& s : async_->statuses) task(s.task);
  if (async_->action) {
    if (!async_->action->task) return 0;
    task(*async_->action->task);
  }
  if (async_->fill) async_->fill->loader->watch(fds);
  return wait;
}

Session::Arrived Session::advance() {
  if (!async_) return Arrived::Nothing;
  Arrived arrived = Arrived::Nothing;
  if (async_->action && !async_->action->task) {
    auto& action = *async_->action;
    auto task = git::Task::start(tree(), action.args, action.input);
    if (task) {
      action.task.emplace(std::move(task).value());
    } else {
      // The action's refresh still runs, so the screen matches the repository.
      async_->action.reset();
      report(Status(task.take_error()));
      ask_status(Then::Read, worktree::IndexLock::Skipped);
      arrived = Arrived::Changed;
    }
  }
  for (std::size_t i = 0; i < async_->statuses.size();) {
    if (!async_->statuses[i].task.ended()) {
      ++i;
      continue;
    }
    finish_status(i);
    arrived = std::max(arrived, Arrived::Changed);
  }
  if (async_->action && async_->action->task && async_->action->task->ended()) {
    finish_action();
    arrived = Arrived::ActionEnded;
  }
  if (async_->fill && advance_fill()) arrived = std::max(arrived, Arrived::Changed);
  return arrived;
}

}  // namespace seltra
