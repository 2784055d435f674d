// Discarding changes of the work tree, never without a way back: before
// anything changes, the file's bytes go into the object database and stay
// in memory for U; a partial discard that git did not make as shown puts
// them back at once.

#include <utility>

#include "git/commands.hpp"
#include "seltra/text.hpp"
#include "worktree/change.hpp"
#include "worktree/files.hpp"
#include "worktree/index.hpp"

namespace seltra::worktree {
namespace {

// The id hash-object printed.
std::optional<Oid> printed_id(const Result<git::Exit>& exit) {
  if (!git_ran(exit)) return std::nullopt;
  return Oid::parse(text::trim(exit->out));
}

// What the three discards share: the file read and kept before git
// changes it, and the way back afterwards.
class Discard : public Steps {
 public:
  std::optional<Run> next() override {
    if (!started_) {
      started_ = true;
      begin();
    }
    if (!run_) return std::nullopt;
    return std::exchange(run_, std::nullopt);
  }

  void take(Result<git::Exit> exit) override {
    if (keeping_) {
      keeping_ = false;
      return kept(exit);
    }
    ran(exit);
  }

 protected:
  Discard(git::Tree dir, std::string path) : dir_(std::move(dir)), path_(std::move(path)) {}

  // Reads the file; false (with the failure said) when it can't be.
  bool read_before() {
    auto file = read_file(dir_, path_);
    if (!file) {
      fail(file.error().text);
      return false;
    }
    before_ = std::move(*file);
    return true;
  }
  // Asks git to keep the file's bytes; kept() follows.
  void keep() {
    keeping_ = true;
    run_ = Run{git::commands::keep_file(path_), {}};
  }
  void ask(Run run) { run_ = std::move(run); }

  // The file as git keeps it is in the object database (`id`); the bytes
  // read before are still the file's.
  virtual void kept_as(const Oid& id) = 0;
  // The end of a run of the discard's own.
  virtual void ran(const Result<git::Exit>& exit) = 0;
  virtual void begin() = 0;

  void fail(const std::string& why) {
    outcome_.message = "not discarded: " + why;
    run_.reset();
  }
  std::string shown() const { return text::decode_lossy(path_); }

  // Whether the file is still what was read before.
  bool unchanged() const {
    auto now = read_file(dir_, path_);
    if (!now) return false;
    if (!*now || !before_) return !*now && !before_;
    return (*now)->bytes == before_->bytes;
  }

  // The discard is done: its way back, and the status line.
  void done(const std::string& message) {
    Kept kept;
    kept.path = path_;
    kept.blob = blob_;
    if (before_) {
      kept.bytes = before_->bytes;
      kept.permissions = before_->permissions;
    }
    if (auto now = read_file(dir_, path_); now && *now) kept.after = blob_id((*now)->bytes);
    outcome_.changed = true;
    outcome_.kept = std::move(kept);
    outcome_.message = message + " \u2014 U brings it back";
  }

  // git did something else than what was shown: the file as it was.
  void put_it_back(std::string failure) {
    Kept kept;
    kept.path = path_;
    if (before_) {
      kept.bytes = before_->bytes;
      kept.permissions = before_->permissions;
    }
    if (auto back = put_back(dir_, kept); !back) {
      failure = "the file is not as shown, and putting it back failed: " + back.error().text;
      if (before_) failure += "; its bytes are blob " + blob_.hex();
    }
    fail(failure);
  }

  git::Tree dir_;
  std::string path_;
  std::optional<File> before_;
  Oid blob_;

 private:
  void kept(const Result<git::Exit>& exit) {
    const auto id = printed_id(exit);
    if (!id) return fail(git_said(exit));
    blob_ = *id;
    if (!unchanged()) return fail(shown() + " changed on disk \u2014 nothing changed");
    kept_as(*id);
  }

  bool started_ = false, keeping_ = false;
  std::optional<Run> run_;
};

class DiscardLines final : public Discard {
 public:
  DiscardLines(const Repository& repo, git::Tree dir, Picked picked)
      : Discard(std::move(dir), picked.path), repo_(repo), picked_(std::move(picked)) {}

 private:
  std::string mismatch() const {
    return "the file did not match what was shown \u2014 nothing changed";
  }

  void begin() override {
    edit_ = build_edit(picked_.head, picked_.parts(), Apply::Discard);
    if (!edit_) return fail("no added or removed line picked");
    if (!read_before()) return;
    if (before_.has_value() == edit_->creates_target) return fail(mismatch());
    if (before_) return keep();
    expect("");
  }

  void kept_as(const Oid& id) override {
    // The diff is of the file as git cleans it (line ends, filters): the
    // bytes read, unless git stored something else.
    if (blob_id(before_->bytes) == id) return expect(before_->bytes);
    auto clean = read_blob(repo_, id);
    if (!clean) return fail(clean.error().text);
    expect(*clean);
  }

  void expect(const std::string& target) {
    auto result = apply_edit(target, *edit_);
    if (!result) return fail(mismatch());
    expected_ = blob_id(*result);
    step_ = Step::Apply;
    ask({git::commands::apply_patch(false, edit_->left_out), patch_text(path_, *edit_)});
  }

  void ran(const Result<git::Exit>& exit) override {
    if (step_ == Step::Apply) {
      words_ = git_ran(exit) ? std::string() : git_said(exit);
      if (unchanged()) return fail(words_.empty() ? mismatch() : mismatch() + " (" + words_ + ")");
      if (edit_->removes_target) {
        auto now = read_file(dir_, path_);
        if (now && !*now) return done(message());
        return put_it_back(mismatch());
      }
      step_ = Step::Check;
      return ask({git::commands::hash_file(path_), {}});
    }
    const auto id = printed_id(exit);
    if (id && *id == expected_) return done(message());
    put_it_back(words_.empty() ? mismatch() : mismatch() + " (" + words_ + ")");
  }

  std::string message() const { return "discarded " + picked_.what + " of " + shown(); }

  enum class Step : std::uint8_t { Apply, Check };
  const Repository& repo_;
  Picked picked_;
  std::optional<Edit> edit_;
  Oid expected_;
  Step step_ = Step::Apply;
  std::string words_;
};

class DiscardFile final : public Discard {
 public:
  DiscardFile(git::Tree dir, std::string path) : Discard(std::move(dir), std::move(path)) {}

 private:
  void begin() override {
    if (!read_before()) return;
    if (before_) return keep();
    restore();
  }
  void kept_as(const Oid&) override { restore(); }
  void restore() { ask({git::commands::restore_worktree(path_), {}}); }

  void ran(const Result<git::Exit>& exit) override {
    if (git_ran(exit)) return done("discarded all unstaged changes of " + shown());
    if (unchanged()) return fail(git_said(exit));
    put_it_back(git_said(exit));
  }
};

class DeleteUntracked final : public Discard {
 public:
  DeleteUntracked(git::Tree dir, std::string path) : Discard(std::move(dir), std::move(path)) {}

 private:
  void begin() override {
    if (!read_before()) return;
    if (!before_) return fail(shown() + " is gone already");
    keep();
  }
  void kept_as(const Oid&) override {
    if (auto removed = remove_file(dir_, path_); !removed) return fail(removed.error().text);
    done("deleted untracked " + shown());
  }
  void ran(const Result<git::Exit>&) override {}
};

}  // namespace

std::unique_ptr<Steps> discard_lines(const Repository& repo, const git::Tree& dir, Picked picked) {
  return std::make_unique<DiscardLines>(repo, dir, std::move(picked));
}

std::unique_ptr<Steps> discard_file(const git::Tree& dir, std::string path) {
  return std::make_unique<DiscardFile>(dir, std::move(path));
}

std::unique_ptr<Steps> delete_untracked(const git::Tree& dir, std::string path) {
  return std::make_unique<DeleteUntracked>(dir, std::move(path));
}

bool changed_since(const git::Tree& dir, const Kept& kept) {
  auto now = read_file(dir, kept.path);
  if (!now) return true;  // something else is there
  if (!*now) return kept.after.has_value();
  return !kept.after || blob_id((*now)->bytes) != *kept.after;
}

Status put_back(const git::Tree& dir, const Kept& kept) {
  if (!kept.bytes) return remove_file(dir, kept.path);
  return write_file(dir, kept.path, File{*kept.bytes, kept.permissions});
}

}  // namespace seltra::worktree
