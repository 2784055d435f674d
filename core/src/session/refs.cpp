// The references and the stash, changed from their windows: each a git run
// beside the loop, its outcome told on the status line, and the History
// read again after it.

#include <git2.h>

#include <algorithm>
#include <string_view>

#include "git/commands.hpp"
#include "git2/handles.hpp"
#include "seltra/session.hpp"
#include "seltra/text.hpp"
#include "session/jobs.hpp"

namespace seltra {
namespace {

// git's first line of a refusal, for the status line.
std::string first_line_of(const git::Exit& exit) {
  const std::string text = git::failure(exit).text;
  return text.substr(0, text.find('\n'));
}

// Whether git's words hold `needle`.
bool said_by(const git::Exit& exit, std::string_view needle) {
  return exit.err.find(needle) != std::string::npos || exit.out.find(needle) != std::string::npos;
}

// The files git names in its "CONFLICT (...): Merge conflict in PATH" lines,
// joined with ", ".
std::string conflicted_files(const git::Exit& exit) {
  constexpr std::string_view kMarker = "Merge conflict in ";
  std::string files;
  for (const std::string* text : {&exit.out, &exit.err}) {
    std::string_view rest = *text;
    for (std::size_t at; (at = rest.find(kMarker)) != std::string_view::npos;) {
      rest.remove_prefix(at + kMarker.size());
      const std::string_view path = rest.substr(0, rest.find('\n'));
      if (!files.empty()) files += ", ";
      files += text::decode_lossy(path);
    }
  }
  return files;
}

std::string stash_name(std::size_t n) {
  return "stash@{" + std::to_string(n) + "}";
}

}  // namespace

void Session::switch_track(const std::string& remote) {
  if (!workdir) return;
  ask_action(ActionKind::SwitchTrack, git::commands::switch_track(remote), remote);
}

void Session::create_branch_at(const std::string& name, const Oid& at, bool check_out) {
  if (!workdir) return;
  const std::string trimmed(text::trim(name));
  if (trimmed.empty()) return;
  if (!ask_action(ActionKind::CreateAt,
                  git::commands::create_branch_at(trimmed, at.hex(), check_out), trimmed))
    return;
  jobs_->action->id = at;
  jobs_->action->pop = check_out;
}

void Session::delete_branch(const std::string& name, bool force) {
  if (!workdir) return;
  // What it holds, to be told, so that it can be made again.
  git_oid tip;
  const std::string full = "refs/heads/" + name;
  Oid was;
  if (git_reference_name_to_id(&tip, repo.get(), full.c_str()) == 0) {
    was = Oid::from(tip);
  } else {
    git_error_clear();
  }
  if (!ask_action(ActionKind::Delete, git::commands::delete_branch(name, force), name)) return;
  jobs_->action->id = was;
  jobs_->action->index = force;
}

void Session::apply_stash(std::size_t n, const Oid& id, bool pop, bool index) {
  if (!workdir) return;
  const std::string entry = stash_name(n);
  // The entry named by number must be the one the user chose: another
  // program may have pushed or dropped one since.
  const auto now = stash::list(repo);
  if (!now || now->size() <= n || (*now)[n].id != id) {
    message = "the stash changed: " + entry + " is no longer " + id.short_hex();
    return;
  }
  if (!ask_action(ActionKind::StashApply, git::commands::stash_apply(entry, pop, index), entry))
    return;
  jobs_->action->id = id;
  jobs_->action->n = n;
  jobs_->action->pop = pop;
  jobs_->action->index = index;
}

void Session::drop_stash(std::size_t n, const Oid& id) {
  if (!workdir) return;
  const std::string entry = stash_name(n);
  const auto now = stash::list(repo);
  if (!now || now->size() <= n || (*now)[n].id != id) {
    message = "the stash changed: " + entry + " is no longer " + id.short_hex();
    return;
  }
  if (!ask_action(ActionKind::StashDrop, git::commands::stash_drop(entry), entry)) return;
  jobs_->action->id = id;
  jobs_->action->n = n;
}

void Session::push_stash(const std::string& text) {
  if (!workdir) return;
  ask_action(ActionKind::StashPush, git::commands::stash_push(text), {});
}

void Session::read_refs() {
  refs = report(branches::list(repo)).value_or(std::vector<branches::Ref>{});
  jobs_->children.drop_if([](const git::Tag& t) { return t.job == git::Job::Refs; });
  ++jobs_->epochs.refs;
  const bool locals = std::any_of(refs.begin(), refs.end(), [](const branches::Ref& r) {
    return r.kind == branches::Ref::Kind::Local && !r.upstream.empty();
  });
  if (!workdir || !locals) return;
  // Without the words the list stands as it is.
  (void)jobs_->children.start(tree(), branches::tracking_command(),
                              git::Tag{git::Job::Refs, jobs_->epochs.refs}, git::Effect::Reads);
}

void Session::follow_head() {
  if (!head) return;
  going_to_.emplace(*head, "HEAD");
  find_going_to(commits.size());
}

void Session::reload_after_change(bool moved_head) {
  const std::string said_now = std::move(message);
  if (moved_head) {
    start_reload(worktree::IndexLock::Skipped);
    message = said_now;
    follow_head();
    return;
  }
  // As after a commit: the selected commit selected again when its row
  // comes, the status read again.
  std::optional<Oid> kept = keep_;
  if (selection && !selection->is_working() && selection->index < commits.size())
    kept = commits[selection->index].id;
  message = said_now;
  restart_history(kept);
  ask_status(Then::Read, worktree::IndexLock::Skipped);
}

void Session::finish_refs_action(const RefsDone& done, const git::Exit& exit) {
  question.reset();
  if (exit.signal != 0) {
    // Killed: nobody knows how far git went, so all of it is read again.
    message = first_line_of(exit);
    reload_after_change(done.kind == ActionKind::SwitchTrack ||
                        (done.kind == ActionKind::CreateAt && done.pop));
    return;
  }
  const bool ok = exit.code == 0;
  switch (done.kind) {
    case ActionKind::SwitchTrack: {
      if (!ok) break;
      // origin/topic makes the branch topic.
      const auto slash = done.what.find('/');
      message = "on " + (slash == std::string::npos ? done.what : done.what.substr(slash + 1));
      reload_after_change(true);
      return;
    }
    case ActionKind::CreateAt:
      if (!ok) break;
      message = done.pop ? "on " + done.what + ", new at " + done.id.short_hex()
                         : "created " + done.what + " at " + done.id.short_hex();
      reload_after_change(done.pop);
      return;
    case ActionKind::Delete:
      if (!ok) {
        if (!done.index && said_by(exit, "is not fully merged")) {
          message = first_line_of(exit);
          question = Question{Question::Kind::DeleteUnmerged, done.what, 0, done.id, false};
          return;
        }
        break;
      }
      message = "deleted " + done.what + " (was " + done.id.short_hex() + ")";
      reload_after_change(false);
      return;
    case ActionKind::StashApply: {
      const char* verb = done.pop ? "pop" : "apply";
      if (ok) {
        message = (done.pop ? "popped " : "applied ") + done.what;
        reload_after_change(false);
        return;
      }
      if (done.index && said_by(exit, "Try without --index")) {
        // Nothing was applied: git checks the index before it touches a file.
        message = first_line_of(exit);
        question =
            Question{Question::Kind::ApplyWithoutIndex, done.what, done.n, done.id, done.pop};
        return;
      }
      if (said_by(exit, "CONFLICT")) {
        const std::string where = conflicted_files(exit);
        message = std::string(verb) + " conflicted" + (where.empty() ? "" : " in " + where);
        const auto now = stash::list(repo);
        const bool kept = now && std::any_of(now->begin(), now->end(), [&](const stash::Entry& e) {
                            return e.id == done.id;
                          });
        if (kept) message += " \u2014 " + done.what + " kept";
        reload_after_change(false);
        return;
      }
      break;
    }
    case ActionKind::StashDrop:
      if (!ok) break;
      message = "dropped " + done.what + " (was " + done.id.short_hex() + ")";
      reload_after_change(false);
      return;
    case ActionKind::StashPush:
      if (!ok) break;
      message = first_line(text::decode_lossy(exit.out));
      reload_after_change(false);
      return;
    default:
      return;
  }
  // Refused: git's first line; the screen is made to match the repository.
  message = first_line_of(exit);
  ask_status(Then::Read, worktree::IndexLock::Skipped);
}

}  // namespace seltra
