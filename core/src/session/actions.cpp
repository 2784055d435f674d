// The actions that change the repository, each one git run. Every action
// reports its outcome in `message` and then refreshes what it may have
// changed, also when git refused it, so that the view matches the
// repository afterwards.

#include <algorithm>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "git/commands.hpp"
#include "seltra/branches.hpp"
#include "seltra/history.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"
#include "session/jobs.hpp"

namespace seltra {

void Session::stage(Side side, std::size_t index) {
  if (!workdir) return;
  const auto& list = changes.of(side);
  if (index >= list.size()) return;
  const worktree::Entry entry = list[index];
  const std::string shown = text::decode_lossy(entry.path);
  // A conflicted file: `git add` records it as resolved, markers and all,
  // and `git reset` throws the merge's stages away. Neither without a word.
  if (entry.unmerged && side == Side::Staged) {
    message = shown + " is unmerged: resolve it first";
    return;
  }
  if (entry.unmerged && worktree::has_conflict_markers(tree(), entry.path)) {
    message = shown + " still has conflict markers";
    return;
  }
  std::vector<std::string> both{entry.path};
  if (!entry.renamed_from.empty()) both.push_back(entry.renamed_from);
  const bool asked =
      side == Side::Staged
          ? ask_action(ActionKind::Unstage, git::commands::reset(both), entry.path)
          : ask_action(ActionKind::Stage, git::commands::add(entry.path), entry.path);
  if (asked) jobs_->action->before = records_of(changes, entry.path);
}

void Session::apply_hunk(bool stage, const std::string& patch) {
  if (!workdir) return;
  ask_action(stage ? ActionKind::HunkIn : ActionKind::HunkOut, git::commands::apply(stage), {},
             patch);
}

void Session::commit(const std::string& text) {
  if (!workdir) return;
  if (ask_action(ActionKind::Commit, git::commands::commit(text), {})) message = "committing\u2026";
}

bool Session::commit_on_terminal() {
  if (!workdir) return false;
  if (busy()) {
    message = "busy";
    return false;
  }
  auto made = worktree::commit_on_terminal(tree());
  said = std::move(made.words);
  take_commit(std::move(made.outcome), std::nullopt);
  // The status is read beside the loop, and moves the selection when it
  // arrives, as after a commit from the prompt.
  ask_status(Then::Read, worktree::IndexLock::Skipped);
  return made.words_left;
}

// git's own words are not at hand after a commit on the terminal (they went
// to the terminal): the new HEAD says what was made.
std::string Session::describe_head() const {
  if (!head) return "committed";
  std::string shown = "committed " + head->short_hex();
  if (auto d = history::details(repo, *head)) {
    const std::string& m = d->message;
    const std::string summary(text::trim(std::string_view(m).substr(0, m.find('\n'))));
    if (!summary.empty()) shown += " " + summary;
  }
  return shown;
}

void Session::take_commit(Status outcome, std::optional<std::string> shown) {
  // A selected commit stays selected, wherever the new commit moves it;
  // so does one still to be found again after an earlier commit.
  std::optional<Oid> kept = keep_;
  if (selection && !selection->is_working() && selection->index < commits.size())
    kept = commits[selection->index].id;
  if (!report(std::move(outcome))) return;
  message = shown ? std::move(*shown) : std::string();
  // The History is only started; the loop loads it, and the kept commit is
  // selected again when its row is listed.
  restart_history(kept);
  if (!shown && message.empty()) message = describe_head();
}

void Session::switch_(const std::string& name) {
  if (!workdir) return;
  ask_action(ActionKind::Switch, git::commands::switch_to(name), name);
}

void Session::create_branch(const std::string& name) {
  if (!workdir) return;
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return;
  ask_action(ActionKind::Create, git::commands::create_branch(trimmed), trimmed);
}

}  // namespace seltra
