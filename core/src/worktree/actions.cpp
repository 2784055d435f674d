// The changes this program makes to the index and the history.

#include <cstring>
#include <string>

#include "git/commands.hpp"
#include "seltra/git.hpp"
#include "seltra/repo.hpp"
#include "seltra/text.hpp"
#include "seltra/worktree.hpp"

namespace seltra::worktree {
Status stage_file(const git::Tree& dir, const std::string& path) {
  return git::run_status(dir, git::commands::add(path));
}

Status unstage_file(const git::Tree& dir, const std::string& path) {
  return git::run_status(dir, git::commands::reset(path));
}

// A staged rename covers two index paths, so both are reset in one run: with "b" renamed from "a",
// resetting "b" alone would leave "a" staged as deleted.
Status unstage_entry(const git::Tree& dir, const Entry& entry) {
  if (entry.renamed_from.empty()) return unstage_file(dir, entry.path);
  return git::run_status(
      dir, git::commands::reset(std::vector<std::string>{entry.path, entry.renamed_from}));
}

Status apply_hunk(const git::Tree& dir, const std::string& patch, bool stage) {
  auto exit = git::run_and_wait(dir, git::commands::apply(stage), patch);
  if (!exit) return exit.take_error();
  return git::commands::outcome(*exit);
}

Result<std::string> commit(const git::Tree& dir, const std::string& message) {
  auto exit = git::run_and_wait(dir, git::commands::commit(message));
  if (!exit) return exit.take_error();
  return git::commands::commit_outcome(*exit);
}

TerminalCommit commit_on_terminal(const git::Tree& dir) {
  auto exit = git::run_on_terminal(dir, git::commands::commit_on_terminal());
  if (!exit) return {exit.take_error(), false, {}};
  const std::string err = text::decode_lossy(exit->err);
  std::string words(text::trim(err));
  if (exit->code == 0) return {Ok{}, false, std::move(words)};
  // Only a failed run gets here. The raw standard error is tested, not the trimmed words, so a
  // lone newline counts; with nothing written, code 1 gives true and a negative code gives false.
  const bool words_left = !exit->err.empty() || exit->code > 0;
  // The error is the last line git wrote that is not blank, while `words` keeps the whole text;
  // when there is no such line, the message comes from the exit code.
  if (std::string line = git::commands::last_nonblank_line(err); !line.empty())
    return {Error{std::move(line)}, words_left, std::move(words)};
  return {git::commands::silent_failure(exit->code), words_left, std::move(words)};
}

std::optional<std::filesystem::path> workdir_of(const Repository& repository) {
  return repository.workdir();
}

}  // namespace seltra::worktree
