// The Session's work in flight. Every git run is a child of one set whose
// ends the event loop waits for beside the terminal; what a child brings is
// taken in here, in one place, unless the user has left what asked for it.
// The reads done in this process (a commit's files, its diffs) go on here
// too, a slice at a time.

#include "session/jobs.hpp"

#include <algorithm>
#include <cstddef>
#include <limits>
#include <string>
#include <utility>

#include "git/commands.hpp"
#include "seltra/stash.hpp"
#include "seltra/text.hpp"

namespace seltra {
namespace {

bool is_status(const git::Tag& tag) {
  return tag.job == git::Job::Status || tag.job == git::Job::Poll;
}

}  // namespace

Session::Session(Repository r) : repo(std::move(r)), jobs_(std::make_unique<Jobs>()) {}
Session::Session(Session&& o) noexcept = default;
Session& Session::operator=(Session&& o) noexcept = default;
Session::~Session() = default;

bool Session::busy() const {
  return jobs_->action.has_value();
}

bool Session::reading_status() const {
  return jobs_->refresh || jobs_->children.any(is_status);
}

bool Session::reading_files() const {
  return jobs_->showing.has_value();
}

bool Session::filling() const {
  return jobs_->fill != nullptr;
}

bool Session::idle() const {
  return !loading() && !jobs_->action && !jobs_->refresh && !jobs_->fill && !jobs_->showing &&
         jobs_->children.empty();
}

bool Session::ask_status(Then then, worktree::IndexLock lock) {
  if (!workdir) return false;
  // Only the newest read counts: the ones before it are let go.
  jobs_->children.drop_if(is_status);
  const std::uint64_t epoch = ++jobs_->epochs.status;
  const git::Tag tag{then == Then::Poll ? git::Job::Poll : git::Job::Status, epoch};
  // Even a read that refreshes the index only reads for the user: let go,
  // it ends on SIGTERM, on which git removes the index.lock it holds.
  auto run =
      jobs_->children.start(tree(), git::commands::status(paths, lock), tag, git::Effect::Reads);
  if (!run) {
    // As a status that failed at once.
    if (then == Then::Poll) return false;
    report(Status(run.take_error()));
    set_changes({});
    raw_status.clear();
    return false;
  }
  return true;
}

bool Session::ask_action(ActionKind kind, std::vector<std::string> args, std::string what,
                         std::string input) {
  if (busy()) {
    message = "busy";
    return false;
  }
  jobs_->action = Jobs::Action{kind, std::move(args), std::move(what), std::move(input), {}, {}};
  return true;
}

void Session::start_fill(std::size_t start) {
  auto fill = std::make_unique<Jobs::Fill>();
  fill->order = file_order();
  fill->start = fill->pos = start;
  if (selection && selection->is_working()) {
    const Side side = selection->side;
    fill->reader.emplace(jobs_->children, git::Tag{git::Job::Fill, jobs_->epochs.view}, tree(),
                         side, changes.of(side));
  }
  jobs_->fill = std::move(fill);
  // git starts at once; nothing is patched here.
  advance_fill(std::chrono::steady_clock::now());
}

namespace {

// The block of one file: its label and kind, and its hunks or why there are
// none.
FileDiff block_of(const FileRef& ref, const std::string& label, ChangeKind kind) {
  FileDiff block;
  block.file = ref;
  block.label = label;
  block.kind = kind;
  return block;
}

}  // namespace

// Takes in the files whose diffs are complete, in order, until the line
// budget is used up; when the fill from the top ends without the selected
// file, it goes on from that file's position. A commit's files are patched
// here until `until`.
bool Session::advance_fill(std::chrono::steady_clock::time_point until) {
  Jobs::Fill& fill = *jobs_->fill;
  bool changed = false;
  for (;; ++fill.pos) {
    if (fill.pos >= fill.order.size()) break;
    if (fill.visited > 0 && fill.total > kLineBudget) {
      more_files = (fill.order.size() - fill.start) - fill.visited;
      break;
    }
    const FileRef ref = fill.order[fill.pos];
    std::optional<FileDiff> block;
    if (fill.reader) {
      const auto& entries = fill.reader->entries();
      if (ref.index >= entries.size()) {
        ++fill.visited;
        continue;
      }
      // The stamp is taken before git first reads the file.
      const worktree::Entry& entry = entries[ref.index];
      if (!fill.stamp && ref.side == Side::Unstaged) fill.stamp = stamp_of(entry.path);
      auto got = fill.reader->try_get(ref.index);
      if (!got) return changed;
      block = block_of(ref, entry.label, entry.kind);
      block->stamp = std::exchange(fill.stamp, std::nullopt);
      if (auto diff = report(std::move(*got))) {
        block->hunks = std::move(diff->hunks);
        block->left_out = diff->left_out;
      }
    } else {
      if (ref.index >= files.size()) {
        ++fill.visited;
        continue;
      }
      if (std::chrono::steady_clock::now() >= until) return changed;
      const diff::FileChange& change = files[ref.index];
      block = block_of(ref, diff::label(change), change.kind);
      if (auto hunks = report(diff::patch(repo, change))) block->hunks = std::move(*hunks);
    }
    ++fill.visited;
    for (const auto& h : block->hunks) fill.total += h.lines.size();
    diffs.push_back(std::move(*block));
    changed = true;
  }
  const std::size_t start = fill.start;
  jobs_->fill.reset();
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

bool Session::advance_showing(std::chrono::steady_clock::time_point until) {
  // Tree entries compared between two looks at the clock.
  constexpr std::size_t kEntries = 512;
  Jobs::Showing& job = *jobs_->showing;
  const Oid id = job.id;
  // Its details are shown from the first slice on.
  const bool first = !job.started;
  if (first) {
    job.started = true;
    details = report(history::details(repo, id));
    const bool stash = std::any_of(stashes.begin(), stashes.end(),
                                   [&](const stash::Entry& e) { return e.id == id; });
    if (stash) {
      files = report(stash::changes(repo, id, paths)).value_or(std::vector<diff::FileChange>{});
    } else if (auto reader = report(diff::ChangesReader::start(repo, id, paths))) {
      job.reader.emplace(std::move(*reader));
    }
    if (!job.reader) {
      jobs_->showing.reset();
      if (!files.empty()) open_file(FileRef::commit(0));
      return true;
    }
  }
  while (std::chrono::steady_clock::now() < until) {
    if (!job.reader->step(kEntries)) continue;
    files = report(job.reader->take()).value_or(std::vector<diff::FileChange>{});
    jobs_->showing.reset();
    if (!files.empty()) open_file(FileRef::commit(0));
    return true;
  }
  return first;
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
    jobs_->check.reset();
    return;
  } else if (report(git::commands::outcome(exit))) {
    raw_status = exit.out;
  } else {
    raw_status.clear();
  }
  set_changes(worktree::parse(raw_status));
  // A fill that reads the lists being replaced is of no use any more.
  if (jobs_->fill && jobs_->fill->reader) jobs_->fill.reset();
  if (auto check = std::exchange(jobs_->check, std::nullopt);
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
  follow_on(commits.size());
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
  Jobs::Action done = std::move(*jobs_->action);
  jobs_->action.reset();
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
      if (out) {
        take_commit(Ok{}, first_line(*out));
      } else {
        take_commit(out.take_error(), std::nullopt);
      }
      break;
    }
    case ActionKind::Steps:  // taken in by advance()
      return;
    case ActionKind::Switch:
    case ActionKind::Create:
      // Refused (local changes a switch would overwrite): git's first line;
      // the rest is in `said`.
      if (auto out = git::commands::outcome(exit); !out) {
        const std::string text = out.take_error().text;
        message = text.substr(0, text.find('\n'));
        // Killed, it may have switched all the same.
        if (exit.signal != 0) reload_after_change(true);
        return;
      }
      // The History is only started: the loop loads it in slices.
      start_reload(worktree::IndexLock::Skipped);
      message = (done.kind == ActionKind::Switch ? "on " : "created ") + done.what;
      follow_head();
      return;
    case ActionKind::SwitchTrack:
    case ActionKind::CreateAt:
    case ActionKind::Delete:
    case ActionKind::StashApply:
    case ActionKind::StashDrop:
    case ActionKind::StashPush:
      finish_refs_action({done.kind, done.what, done.id, done.n, done.pop, done.index}, exit);
      return;
  }
  if (ask_status(Then::Read, worktree::IndexLock::Skipped)) jobs_->check = std::move(check);
}

int Session::watch(std::vector<pollfd>& fds) const {
  const int children = jobs_->children.watch(fds);
  // Work to start, or to do in this process.
  if (jobs_->refresh || (jobs_->action && !jobs_->action->run)) return 0;
  if (jobs_->showing || (jobs_->fill && !jobs_->fill->reader)) return 0;
  return children;
}

bool Session::fresh(const git::Tag& tag) const {
  const Jobs::Epochs& now = jobs_->epochs;
  switch (tag.job) {
    case git::Job::Status:
    case git::Job::Poll:
      return tag.epoch == now.status;
    case git::Job::Fill:
      return tag.epoch == now.view;
    case git::Job::Action:
      return tag.epoch == now.action;
    case git::Job::Refs:
      return tag.epoch == now.refs;
    case git::Job::Call:
      break;
  }
  return false;
}

Session::Arrived Session::step_change() {
  while (jobs_->action && jobs_->action->steps && !jobs_->action->run) {
    auto& action = *jobs_->action;
    auto next = action.steps->next();
    if (!next) {
      Jobs::Action done = std::move(*jobs_->action);
      jobs_->action.reset();
      finish_steps(done.steps->outcome(), done.ran);
      return Arrived::ActionEnded;
    }
    action.ran = true;
    auto run = jobs_->children.start(tree(), next->args,
                                     git::Tag{git::Job::Action, ++jobs_->epochs.action},
                                     git::Effect::Writes, git::Output::Whole, next->input);
    if (!run) {
      action.steps->take(run.take_error());
      continue;
    }
    action.run = *run;
    action.steps->meanwhile();
  }
  return Arrived::Nothing;
}

Session::Arrived Session::advance() {
  const auto until = std::chrono::steady_clock::now() + kSlice;
  Arrived arrived = Arrived::Nothing;
  // The status read after a change of several runs starts once the frame
  // that reports the change is out.
  if (jobs_->refresh) {
    jobs_->refresh = false;
    ask_status(Then::Read, worktree::IndexLock::Skipped);
  }
  arrived = step_change();
  if (jobs_->action && !jobs_->action->run && !jobs_->action->steps) {
    auto& action = *jobs_->action;
    auto run = jobs_->children.start(tree(), action.args,
                                     git::Tag{git::Job::Action, ++jobs_->epochs.action},
                                     git::Effect::Writes, git::Output::Whole, action.input);
    if (run) {
      action.run = *run;
    } else {
      // The action's refresh still runs, so the screen matches the repository.
      jobs_->action.reset();
      report(Status(run.take_error()));
      ask_status(Then::Read, worktree::IndexLock::Skipped);
      arrived = Arrived::Changed;
    }
  }
  jobs_->children.pump();
  // Every child that ended, in one place; a result for a state the user
  // has left since is dropped.
  for (git::Ended& done : jobs_->children.take_ended()) {
    if (!fresh(done.tag)) continue;
    switch (done.tag.job) {
      case git::Job::Status:
      case git::Job::Poll:
        finish_status(done);
        arrived = std::max(arrived, Arrived::Changed);
        break;
      case git::Job::Fill:
        if (jobs_->fill && jobs_->fill->reader) jobs_->fill->reader->take(done);
        break;
      case git::Job::Action:
        if (jobs_->action && jobs_->action->steps) {
          // A change of several runs: its next run starts now, or it ends.
          jobs_->action->steps->take(std::move(done.exit));
          jobs_->action->run.reset();
          arrived = std::max({arrived, Arrived::Changed, step_change()});
          break;
        }
        finish_action(done);
        arrived = Arrived::ActionEnded;
        break;
      case git::Job::Refs:
        branches::take_tracking(refs, text::decode_lossy(done.exit.out));
        arrived = std::max(arrived, Arrived::Changed);
        break;
      case git::Job::Call:
        break;
    }
  }
  if (jobs_->showing && advance_showing(until)) arrived = std::max(arrived, Arrived::Changed);
  if (jobs_->fill && advance_fill(until)) arrived = std::max(arrived, Arrived::Changed);
  return arrived;
}

void Session::settle() {
  std::vector<pollfd> fds;
  for (;;) {
    advance();
    while (loading()) load_step(std::numeric_limits<std::size_t>::max());
    if (idle()) return;
    fds.clear();
    const int timeout = watch(fds);
    if (timeout != 0) ::poll(fds.data(), fds.size(), timeout);
  }
}

}  // namespace seltra
