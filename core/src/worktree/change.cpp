// Staging and unstaging some lines of a file, checked against what was
// shown: the index entry git leaves must be the one worked out here, or the
// entry it had is put back.

#include "worktree/change.hpp"

#include <utility>

#include "git/commands.hpp"
#include "seltra/text.hpp"
#include "worktree/files.hpp"
#include "worktree/index.hpp"

namespace seltra::worktree {

Result<OneHunk> raw_hunk(const git::Tree& dir, const std::string& path, const Hunk& shown,
                         bool untracked) {
  const Error changed{text::decode_lossy(path) + " is not as the diff showed it"};
  if (!untracked) {
    if (!shown.patch) return Error{"stage the whole file with s"};
    auto one = parse_one_hunk(*shown.patch);
    // The patch must parse to one hunk and still show the same lines as the pane; otherwise no
    // partial change is tried.
    if (!one || !shows(one->hunk, shown)) return Error{"stage the whole file with s"};
    return std::move(*one);
  }
  // An untracked file's diff is all of it, added.
  auto file = read_file(dir, path);
  if (!file) return file.take_error();
  if (!*file) return changed;
  auto hunk = added_file((*file)->bytes);
  if (!hunk || !shows(*hunk, shown)) return changed;
  return OneHunk{PatchHead{true, false, 0, (*file)->git_mode()}, std::move(*hunk)};
}

std::string git_said(const Result<git::Exit>& exit) {
  if (!exit) return exit.error().text;
  std::string text = git::failure(*exit).text;
  // The search goes on from the place just replaced, which is fine because "; " holds no newline:
  // "a\nb" becomes "a; b".
  for (std::size_t at = text.find('\n'); at != std::string::npos; at = text.find('\n', at))
    text.replace(at, 1, "; ");
  return text;
}

bool git_ran(const Result<git::Exit>& exit) {
  return exit && exit->code == 0;
}

std::vector<Part> Picked::parts() const {
  std::vector<Part> out;
  // Each part is given the address of a hunk in this Picked, so the hunks must stay in place while
  // the parts are used. A hunk without an entry in `lines` gets an empty list.
  for (std::size_t i = 0; i < hunks.size(); ++i)
    out.push_back({&hunks[i], i < lines.size() ? lines[i] : std::vector<bool>{}});
  return out;
}

namespace {

// Goes from Begin, through Intent for an untracked file, to Apply, and then to Done, or to Restore
// when the index came out wrong. next() hands out the queued runs in order, and take() reads each
// end according to step_.
class IndexChange final : public Steps {
 public:
  IndexChange(const Repository& repo, Picked picked, Apply apply)
      : repo_(repo), picked_(std::move(picked)), apply_(apply) {}

  std::optional<Run> next() override {
    if (step_ == Step::Begin) return begin();
    if (pending_.empty()) return std::nullopt;
    Run run = std::move(pending_.front());
    pending_.erase(pending_.begin());
    return run;
  }

  void take(Result<git::Exit> exit) override {
    switch (step_) {
      case Step::Intent:
        if (!git_ran(exit)) return fail(verb() + ": " + git_said(exit));
        added_intent_ = true;
        // Adding the intent changed the index, so the entry is read again: later comparisons must
        // start from what is there now.
        if (!read_before()) return;
        prepare();
        return;
      case Step::Apply:
        applied(exit);
        return;
      case Step::Restore:
        if (!git_ran(exit)) restore_error_ = git_said(exit);
        // Restoring can take two runs, so the index is judged only after the last one; an error
        // from either is kept in restore_error_.
        if (pending_.empty()) restored();
        return;
      case Step::Untrack:
      case Step::Begin:
      case Step::Done:
        return;
    }
  }

 private:
  enum class Step : std::uint8_t { Begin, Intent, Apply, Restore, Untrack, Done };

  std::string verb() const { return apply_ == Apply::Stage ? "not staged" : "not unstaged"; }
  std::string mismatch() const {
    return verb() + ": the index did not match what was shown \u2014 nothing changed";
  }

  void fail(std::string message) {
    outcome_.message = std::move(message);
    step_ = Step::Done;
  }
  // Ends without a change; an entry this change added with --intent-to-add
  // goes again, so that the file is untracked as it was.
  void give_up(std::string message) {
    fail(std::move(message));
    // The message is settled by now, and take() ignores how the Untrack run ends. If the
    // --intent-to-add run itself failed, added_intent_ is still false and nothing is queued.
    if (added_intent_) {
      step_ = Step::Untrack;
      pending_.push_back({git::commands::drop_entry(picked_.path), {}});
    }
  }

  bool read_before() {
    auto entry = read_index_entry(repo_, picked_.path);
    if (!entry) {
      fail(verb() + ": " + entry.error().text);
      return false;
    }
    before_ = *entry;
    // An unmerged path has several stages in the index instead of one entry to compare with or put
    // back.
    if (before_ && before_->unmerged) {
      fail(text::decode_lossy(picked_.path) + " is unmerged: resolve it first");
      return false;
    }
    return true;
  }

  std::optional<Run> begin() {
    edit_ = build_edit(picked_.head, picked_.parts(), apply_);
    if (!edit_) {
      fail(verb() + ": no added or removed line picked");
      return std::nullopt;
    }
    if (!read_before()) return std::nullopt;
    // Only staging a file with no index entry needs this extra run; take() then carries on with
    // prepare().
    if (picked_.untracked && !before_ && apply_ == Apply::Stage) {
      step_ = Step::Intent;
      return Run{git::commands::intent_to_add(picked_.path), {}};
    }
    prepare();
    // prepare() has moved step_ off Begin on each of its paths, so this call cannot come back
    // here. It returns the queued run, or nothing after giving up.
    return next();
  }

  // Works out the entry git must leave, and asks for the patch.
  void prepare() {
    // An edit that creates its target needs the entry to be absent, and any other edit needs it
    // present. Equal values here mean the index is not in the state the edit assumes, and the
    // patch is never sent.
    if (edit_->creates_target == before_.has_value()) return give_up(mismatch());
    std::string target;
    if (before_) {
      auto blob = read_blob(repo_, before_->blob);
      if (!blob) return give_up(verb() + ": " + blob.error().text);
      target = std::move(*blob);
    }
    result_ = apply_edit(target, *edit_);
    if (!result_) return give_up(mismatch());
    step_ = Step::Apply;
    pending_.push_back(
        {git::commands::apply_patch(true, edit_->left_out), patch_text(picked_.path, *edit_)});
  }

  // The entry git must leave, from the content worked out before git ran
  // (its id is computed while git runs, when the caller lets it).
  void meanwhile() override {
    // Resetting result_ at the end makes a second call do nothing, so both the caller and
    // applied() may call this.
    if (step_ != Step::Apply || !result_) return;
    // When the edit removes the target, expected_ stays empty, which means that no entry may be
    // left. Otherwise an existing entry keeps its mode and a new one takes the mode of the edit.
    if (!edit_->removes_target)
      expected_ =
          IndexEntry{before_ ? before_->mode : edit_->mode, blob_id(*result_), false, false};
    result_.reset();
  }

  void applied(const Result<git::Exit>& exit) {
    // Fills in expected_ if the caller has not done so while git ran; the comparison below depends
    // on it.
    meanwhile();
    const std::string words = git_ran(exit) ? std::string() : git_said(exit);
    auto after = read_index_entry(repo_, picked_.path);
    // The index decides, not the exit code: a run that failed but left the expected entry still
    // counts as changed. What git said is used only on a mismatch.
    if (after && *after == expected_) {
      outcome_.changed = true;
      outcome_.message = (apply_ == Apply::Stage ? "staged " : "unstaged ") + picked_.what;
      step_ = Step::Done;
      return;
    }
    failure_ = mismatch();
    if (!words.empty()) failure_ += " (" + words + ")";
    // The entry is as it was before the patch, so nothing needs putting back except an intent
    // entry of our own, which give_up() drops.
    if (after && *after == before_) return give_up(failure_);
    // git changed the entry, but not as shown: the entry it had goes back.
    step_ = Step::Restore;
    // Only an ordinary entry can be put back by mode and blob. An intent entry, or none at all,
    // starts from dropping what git left.
    const bool had = before_ && !before_->intent && !added_intent_;
    if (had) {
      pending_.push_back(
          {git::commands::put_entry(before_->mode, before_->blob.hex(), picked_.path), {}});
      return;
    }
    // The order matters: the wrong entry goes first, so that --intent-to-add, queued next when
    // needed, finds the path untracked.
    pending_.push_back({git::commands::drop_entry(picked_.path), {}});
    // An entry the user added with --intent-to-add is one again.
    if (before_ && !added_intent_)
      pending_.push_back({git::commands::intent_to_add(picked_.path), {}});
  }

  void restored() {
    auto now = read_index_entry(repo_, picked_.path);
    // before_ was read again after our own --intent-to-add, so in that case it is not the original
    // state; the original state is no entry.
    const std::optional<IndexEntry> wanted = added_intent_ ? std::nullopt : before_;
    step_ = Step::Done;
    if (restore_error_.empty() && now && *now == wanted) {
      outcome_.message = failure_;
      return;
    }
    outcome_.message =
        verb() + ": the index did not match what was shown, and putting it back failed: " +
        (restore_error_.empty() ? std::string("it is not as it was") : restore_error_);
  }

  const Repository& repo_;
  Picked picked_;
  Apply apply_;
  Step step_ = Step::Begin;
  std::optional<Edit> edit_;
  std::optional<IndexEntry> before_, expected_;
  std::optional<std::string> result_;  // the index content git must leave
  bool added_intent_ = false;
  std::vector<Run> pending_;
  std::string failure_, restore_error_;
};

class AllChange final : public Steps {
 public:
  AllChange(Side side, const Paths& paths, std::size_t listed)
      : side_(side), paths_(paths), listed_(listed) {}

  std::optional<Run> next() override {
    if (asked_) return std::nullopt;
    asked_ = true;
    return Run{
        side_ == Side::Unstaged ? git::commands::add_all(paths_) : git::commands::reset_all(paths_),
        {}};
  }

  void take(Result<git::Exit> exit) override {
    if (!git_ran(exit)) {
      outcome_.message = git_said(exit);
      return;
    }
    std::size_t files = listed_;
    if (side_ == Side::Unstaged) {
      // git add --verbose names each file it added or removed.
      files = 0;
      // Cuts off one line per round; without a final newline the rest is the last line. "add 'a'"
      // and "remove 'b'" on two lines give 2, and other lines count nothing.
      for (std::string_view out = exit->out; !out.empty();) {
        const std::size_t nl = out.find('\n');
        const std::string_view line = out.substr(0, nl);
        files += line.starts_with("add '") || line.starts_with("remove '") ? 1U : 0U;
        out.remove_prefix(nl == std::string_view::npos ? out.size() : nl + 1);
      }
    }
    const char* verb = side_ == Side::Unstaged ? "staged" : "unstaged";
    outcome_.changed = files > 0;
    // A run that ended well but touched no file is reported as no change.
    if (files == 0)
      outcome_.message =
          std::string("nothing ") + (side_ == Side::Unstaged ? "to stage" : "to unstage");
    else
      outcome_.message =
          std::string(verb) + " all " + std::to_string(files) + (files == 1 ? " file" : " files");
  }

 private:
  Side side_;
  Paths paths_;
  std::size_t listed_;
  bool asked_ = false;
};

}  // namespace

std::unique_ptr<Steps> change_all(Side side, const Paths& paths, std::size_t listed) {
  return std::make_unique<AllChange>(side, paths, listed);
}

std::unique_ptr<Steps> change_index(const Repository& repo, Picked picked, Apply apply) {
  return std::make_unique<IndexChange>(repo, std::move(picked), apply);
}

Outcome run_steps(const git::Tree& dir, Steps& steps) {
  while (auto run = steps.next()) steps.take(git::run_and_wait(dir, run->args, run->input));
  return steps.outcome();
}

}  // namespace seltra::worktree
