// The actions on parts of a file: hunks and lines staged, unstaged or
// discarded, every entry of a side at once, and a discard brought back.
// Each is refused with a message, never half done, when it can't be made
// exactly as shown; the changes themselves are worktree::Steps, whose git
// runs go beside the loop one after another, like every other action's.

#include <algorithm>
#include <utility>

#include "seltra/session.hpp"
#include "seltra/text.hpp"
#include "session/jobs.hpp"
#include "worktree/change.hpp"

namespace seltra {
namespace {

constexpr const char* kWholeFile = "stage the whole file with s";

// A symbolic link or a submodule on either side of a hunk's file.
bool special(const worktree::PatchHead& head) {
  for (const std::uint32_t mode : {head.old_mode, head.new_mode})
    if ((mode & 0170000) == 0120000 || (mode & 0170000) == 0160000) return true;
  return false;
}

std::string count_of(std::size_t n, const char* one, const char* many) {
  return std::to_string(n) + " " + (n == 1 ? one : many);
}

// What was picked, taken apart as git printed it: the Picked a change
// starts from.
struct Taken {
  worktree::Picked picked;
  std::size_t lines = 0;  // changed lines picked
  bool whole = false;     // whole hunks
};

// How many of the lines `on` picks of `hunk` are changed lines.
std::size_t changed_in(const worktree::RawHunk& hunk, const std::vector<bool>& on) {
  std::size_t n = 0;
  for (std::size_t i = 0; i < hunk.lines.size() && i < on.size(); ++i) {
    const LineKind kind = hunk.lines[i].kind;
    n += on[i] && (kind == LineKind::Added || kind == LineKind::Removed) ? 1U : 0U;
  }
  return n;
}

}  // namespace

const worktree::Entry* Session::entry_of(const FileDiff& block) const {
  if (block.file.kind != FileRef::Kind::Working) return nullptr;
  const auto& list = changes.of(block.file.side);
  if (block.file.index >= list.size() || list[block.file.index].label != block.label)
    return nullptr;
  return &list[block.file.index];
}

std::optional<std::string> Session::refusal(const Pick& pick) {
  if (busy()) return std::string("busy");
  if (pick.block >= diffs.size() || diffs[pick.block].label != pick.label)
    return std::string("the diff changed meanwhile: try again");
  const FileDiff& block = diffs[pick.block];
  const worktree::Entry* entry = entry_of(block);
  if (!entry) return std::string("the diff changed meanwhile: try again");
  const std::string shown = text::decode_lossy(entry->path);
  if (entry->unmerged || entry->kind == ChangeKind::Conflicted)
    return shown + " is unmerged: resolve it first";
  if (!entry->path.empty() && entry->path.back() == '/') return std::string(kWholeFile);
  // The file changed after its diff was read: what was shown is not what
  // git would work on.
  if (block.stamp && stamp_of(entry->path) != *block.stamp) {
    const std::optional<FileRef> selected = file;
    clear_diffs();
    if (selected) open_file(*selected);
    return shown + " changed on disk \u2014 diff reloaded, try again";
  }
  // No hunks: a binary file, or a change of mode alone.
  if (block.hunks.empty()) return std::string(kWholeFile);
  if (pick.first_hunk > pick.last_hunk || pick.last_hunk >= block.hunks.size())
    return std::string("no hunk there");
  return std::nullopt;
}

namespace {

// The picked lines of `block` as git printed them, or why they can't be
// taken.
Result<Taken> take(const git::Tree& dir, const FileDiff& block, const worktree::Entry& entry,
                   const Session::Pick& pick) {
  const bool untracked = entry.kind == ChangeKind::Untracked;
  // A type change (T, listed as modified) comes as a deletion and a
  // creation: a modified file's hunk whose file is created or deleted.
  const bool whole_kinds = entry.kind != ChangeKind::Modified;
  Taken taken;
  taken.picked.path = entry.path;
  taken.picked.untracked = untracked;
  taken.whole = !pick.first_line && !pick.last_line;
  std::optional<worktree::PatchHead> head;
  for (std::size_t h = pick.first_hunk; h <= pick.last_hunk; ++h) {
    auto raw = worktree::raw_hunk(dir, entry.path, block.hunks[h], untracked);
    if (!raw) return raw.take_error();
    // A submodule or a link is staged whole.
    if (special(raw->head) || (head && !(*head == raw->head))) return Error{kWholeFile};
    if (!whole_kinds && (raw->head.old_absent || raw->head.new_absent)) return Error{kWholeFile};
    head = raw->head;
    const std::size_t n = raw->hunk.lines.size();
    const std::size_t from = h == pick.first_hunk && pick.first_line ? *pick.first_line : 0;
    const std::size_t to = h == pick.last_hunk && pick.last_line ? *pick.last_line + 1 : n;
    std::vector<bool> on(n, false);
    for (std::size_t i = from; i < std::min(to, n); ++i) on[i] = true;
    taken.lines += changed_in(raw->hunk, on);
    taken.picked.hunks.push_back(std::move(raw->hunk));
    taken.picked.lines.push_back(std::move(on));
  }
  taken.picked.head = *head;
  const std::size_t hunks = pick.last_hunk - pick.first_hunk + 1;
  taken.picked.what = taken.whole
                          ? (hunks == 1 ? std::string("hunk") : count_of(hunks, "hunk", "hunks"))
                          : count_of(taken.lines, "line", "lines");
  return taken;
}

}  // namespace

void Session::stage_lines(const Pick& pick) {
  if (!workdir) return;
  if (auto no = refusal(pick)) {
    message = std::move(*no);
    return;
  }
  const FileDiff& block = diffs[pick.block];
  auto taken = take(tree(), block, *entry_of(block), pick);
  if (!taken) {
    message = std::move(taken.take_error().text);
    return;
  }
  if (taken->lines == 0) {
    message = "no added or removed line there";
    return;
  }
  const auto apply =
      block.file.side == Side::Unstaged ? worktree::Apply::Stage : worktree::Apply::Unstage;
  run_steps(worktree::change_index(repo, std::move(taken->picked), apply));
}

Result<std::string> Session::ask_discard(const Pick& pick) {
  if (!workdir) return Error{""};
  if (pick.block < diffs.size() && diffs[pick.block].file.kind == FileRef::Kind::Working &&
      diffs[pick.block].file.side == Side::Staged)
    return Error{"d discards unstaged changes: unstage them first"};
  if (auto no = refusal(pick)) return Error{std::move(*no)};
  const FileDiff& block = diffs[pick.block];
  const worktree::Entry& entry = *entry_of(block);
  auto taken = take(tree(), block, entry, pick);
  if (!taken) return taken.take_error();
  if (taken->lines == 0) return Error{"no added or removed line there"};
  const std::string shown = text::decode_lossy(entry.path);
  if (entry.kind == ChangeKind::Untracked && taken->whole)
    return "delete untracked " + shown + "? y/N";
  if (taken->whole)
    return "discard " +
           std::string(taken->picked.what == "hunk" ? "this hunk" : "these " + taken->picked.what) +
           " of " + shown + "? y/N";
  return "discard " + std::string(taken->lines == 1 ? "this line" : "these " + taken->picked.what) +
         " of " + shown + "? y/N";
}

void Session::discard_lines(const Pick& pick) {
  if (!workdir) return;
  auto asked = ask_discard(pick);
  if (!asked) {
    message = std::move(asked.take_error().text);
    return;
  }
  const FileDiff& block = diffs[pick.block];
  const worktree::Entry& entry = *entry_of(block);
  auto taken = take(tree(), block, entry, pick);
  if (!taken) {
    message = std::move(taken.take_error().text);
    return;
  }
  if (entry.kind == ChangeKind::Untracked && taken->whole) {
    run_steps(worktree::delete_untracked(tree(), entry.path));
    return;
  }
  run_steps(worktree::discard_lines(repo, tree(), std::move(taken->picked)));
}

Result<std::string> Session::ask_discard_file(std::size_t index) {
  if (!workdir) return Error{""};
  if (busy()) return Error{"busy"};
  if (index >= changes.unstaged.size()) return Error{"no file there"};
  const worktree::Entry& entry = changes.unstaged[index];
  const std::string shown = text::decode_lossy(entry.path);
  if (entry.unmerged || entry.kind == ChangeKind::Conflicted)
    return Error{shown + " is unmerged: resolve it first"};
  if (!entry.path.empty() && entry.path.back() == '/')
    return Error{shown + " is a folder: d deletes files, not folders"};
  if (entry.kind == ChangeKind::Untracked) return "delete untracked " + shown + "? y/N";
  return "discard all unstaged changes of " + shown + "? y/N";
}

void Session::discard_file(std::size_t index) {
  if (!workdir) return;
  auto asked = ask_discard_file(index);
  if (!asked) {
    message = std::move(asked.take_error().text);
    return;
  }
  const worktree::Entry& entry = changes.unstaged[index];
  if (entry.kind == ChangeKind::Untracked)
    run_steps(worktree::delete_untracked(tree(), entry.path));
  else
    run_steps(worktree::discard_file(tree(), entry.path));
}

void Session::stage_all(Side side) {
  if (!workdir) return;
  if (busy()) {
    message = "busy";
    return;
  }
  // git add would record a conflict as resolved, markers and all, and git
  // reset would throw the merge's stages away.
  for (const auto& entry : changes.of(side)) {
    if (entry.unmerged || entry.kind == ChangeKind::Conflicted) {
      message = text::decode_lossy(entry.path) + " is unmerged: resolve it first";
      return;
    }
  }
  if (changes.of(side).empty()) {
    message = side == Side::Unstaged ? "nothing to stage" : "nothing to unstage";
    return;
  }
  run_steps(worktree::change_all(side, paths, changes.of(side).size()));
}

bool Session::can_bring_back() const {
  return discarded_ != nullptr;
}

std::optional<std::string> Session::bring_back_question() const {
  if (!workdir || !discarded_ || !worktree::changed_since(tree(), discarded_->kept))
    return std::nullopt;
  return text::decode_lossy(discarded_->kept.path) + " changed since \u2014 overwrite? y/N";
}

void Session::bring_back() {
  if (!workdir) return;
  if (!discarded_) {
    message = "nothing discarded to bring back";
    return;
  }
  if (busy()) {
    message = "busy";
    return;
  }
  const std::string shown = text::decode_lossy(discarded_->kept.path);
  if (!report(worktree::put_back(tree(), discarded_->kept))) return;
  discarded_.reset();
  message = "brought back " + shown;
  ask_status(Then::Read, worktree::IndexLock::Skipped);
}

void Session::run_steps(std::unique_ptr<worktree::Steps> steps) {
  // Its runs start in advance(), one after another (step_change).
  if (ask_action(ActionKind::Steps, {}, {})) jobs_->action->steps = std::move(steps);
}

void Session::finish_steps(const worktree::Outcome& outcome, bool ran_git) {
  message = outcome.message;
  if (outcome.kept) discarded_ = std::make_unique<Discarded>(Discarded{*outcome.kept});
  // Nothing ran: nothing changed, the view stays as it is. Otherwise the
  // status is read once the frame that says what was done is out.
  if (ran_git) jobs_->refresh = true;
}

}  // namespace seltra
