// The Session's git runs in the background. Every run is a child of one set
// whose ends the event loop waits for beside the terminal; what a child
// brings is taken in here, in one place, unless the user has left what
// asked for it.

#include "session/async.hpp"

#include <algorithm>
#include <cstddef>
#include <string>
#include <utility>

#include "git/commands.hpp"
#include "seltra/text.hpp"

namespace seltra {
namespace {

bool is_status(const git::Tag& tag) {
  return tag.job == git::Job::Status || tag.job == git::Job::Poll;
}

}  // namespace

Session::Session(Repository r) : repo(std::move(r)), async_(std::make_unique<Async>()) {}
Session::Session(Session&& o) noexcept = default;
Session& Session::operator=(Session&& o) noexcept = default;
Session::~Session() = default;

void Session::defer_git() {
  background_ = true;
}

bool Session::busy() const {
  return async_ && async_->action.has_value();
}

bool Session::reading_status() const {
  return async_ && async_->children.any(is_status);
}

bool Session::filling() const {
  return async_ && async_->fill;
}

void Session::drop_fill() {
  if (!async_) return;
  ++async_->epochs.view;
  async_->fill.reset();
}

bool Session::ask_status(Then then, worktree::IndexLock lock) {
  if (!workdir) return false;
  // Only the newest read counts: the ones before it are let go.
  async_->children.drop_if(is_status);
  const std::uint64_t epoch = ++async_->epochs.status;
  const git::Tag tag{then == Then::Poll ? git::Job::Poll : git::Job::Status, epoch};
  // Even a read that refreshes the index only reads for the user: let go,
  // it ends on SIGTERM, on which git removes the index.lock it holds.
  auto run =
      async_->children.start(tree(), git::commands::status(paths, lock), tag, git::Effect::Reads);
  if (!run) {
    // As a status that failed at once.
    if (then == Then::Poll) return false;
    report(Status(run.take_error()));
    set_changes({});
    raw_status.clear();
    return false;
  }
  status_run_ = *run;
  return true;
}

void Session::finish_status() {
  if (!status_run_) return;
  const git::Children::Id run = *std::exchange(status_run_, std::nullopt);
  if (background_) return;
  git::Ended done = async_->children.wait(run);
  if (fresh(done.tag)) finish_status(done);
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
  fill->order = file_order();
  fill->start = fill->pos = start;
  fill->loader.emplace(async_->children, git::Tag{git::Job::Fill, async_->epochs.view}, tree(),
                       fill->side, changes.of(fill->side));
  async_->fill = std::move(fill);
  advance_fill();
}

// Takes in the files whose diffs are complete, in order, until the line
// budget is used up; when the fill from the top ends without the selected
// file, it goes on from that file's position.
bool Session::advance_fill() {
  Async::Fill& fill = *async_->fill;
  const auto& entries = fill.loader->entries();
  bool changed = false;
  for (;; ++fill.pos) {
    if (fill.pos >= fill.order.size()) break;
    if (fill.visited > 0 && fill.total > kLineBudget) {
      more_files = (fill.order.size() - fill.start) - fill.visited;
      break;
    }
    const FileRef ref = fill.order[fill.pos];
    if (ref.index >= entries.size()) {
      ++fill.visited;
      continue;
    }
    // The stamp is taken before git first reads the file.
    if (!fill.stamp && fill.side == Side::Unstaged) fill.stamp = stamp_of(entries[ref.index].path);
    auto got = fill.loader->try_get(ref.index);
    if (!got) return changed;
    ++fill.visited;
    FileDiff block;
    block.stamp = std::exchange(fill.stamp, std::nullopt);
    block.file = ref;
    block.label = entries[ref.index].label;
    block.kind = entries[ref.index].kind;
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

void Session::finish_status(git::Ended& done) {
  const git::Exit& exit = done.exit;
  if (done.tag.job == git::Job::Poll) {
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
  } else if (exit.signal != 0) {
    // Killed before it could say anything: the rows stay as they were.
    report(Status(git::failure(exit)));
    async_->check.reset();
    return;
  } else if (report(git::commands::outcome(exit))) {
    raw_status = exit.out;
  } else {
    raw_status.clear();
  }
  set_changes(worktree::parse(raw_status));
  drop_fill();
  if (auto check = std::exchange(async_->check, std::nullopt);
      check && records_of(changes, check->path) == check->before) {
    const std::string shown = text::decode_lossy(check->path);
    message = unchanged_message(check->unstage, shown);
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

void Session::finish_action(git::Ended& ended) {
  Async::Action done = std::move(*async_->action);
  async_->action.reset();
  const git::Exit& exit = ended.exit;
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
  if (ask_status(Then::Read, worktree::IndexLock::Skipped)) async_->check = std::move(check);
}

int Session::watch(std::vector<pollfd>& fds) const {
  if (!background_) return -1;
  if (async_->action && !async_->action->run) return 0;
  return async_->children.watch(fds);
}

bool Session::fresh(const git::Tag& tag) const {
  const Async::Epochs& now = async_->epochs;
  switch (tag.job) {
    case git::Job::Status:
    case git::Job::Poll:
      return tag.epoch == now.status;
    case git::Job::Fill:
      return tag.epoch == now.view;
    case git::Job::Action:
      return tag.epoch == now.action;
    case git::Job::Call:
      break;
  }
  return false;
}

Session::Arrived Session::advance() {
  if (!background_) return Arrived::Nothing;
  Arrived arrived = Arrived::Nothing;
  if (async_->action && !async_->action->run) {
    auto& action = *async_->action;
    auto run = async_->children.start(tree(), action.args,
                                      git::Tag{git::Job::Action, ++async_->epochs.action},
                                      git::Effect::Writes, git::Output::Whole, action.input);
    if (run) {
      action.run = *run;
    } else {
      // The action's refresh still runs, so the screen matches the repository.
      async_->action.reset();
      report(Status(run.take_error()));
      ask_status(Then::Read, worktree::IndexLock::Skipped);
      arrived = Arrived::Changed;
    }
  }
  async_->children.pump();
  // Every child that ended, in one place; a result for a state the user
  // has left since is dropped.
  for (git::Ended& done : async_->children.take_ended()) {
    if (!fresh(done.tag)) continue;
    switch (done.tag.job) {
      case git::Job::Status:
      case git::Job::Poll:
        finish_status(done);
        arrived = std::max(arrived, Arrived::Changed);
        break;
      case git::Job::Fill:
        if (async_->fill) async_->fill->loader->take(done);
        break;
      case git::Job::Action:
        finish_action(done);
        arrived = Arrived::ActionEnded;
        break;
      case git::Job::Call:
        break;
    }
  }
  if (async_->fill && advance_fill()) arrived = std::max(arrived, Arrived::Changed);
  return arrived;
}

}  // namespace seltra
