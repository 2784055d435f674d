// The changes this program makes to the index and the history.

#include <cstring>
#include <string>

#include "seltra/git.hpp"
#include "seltra/repo.hpp"
#include "seltra/text.hpp"
#include "seltra/worktree.hpp"
#include "worktree/commands.hpp"

namespace seltra::worktree {
namespace {

// The last line of `text` holding more than white space, trimmed.
std::string last_nonblank_line(std::string_view text) {
  while (!text.empty()) {
    const std::size_t nl = text.find_last_of('\n', text.size() - 1);
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (const std::string_view t = text::trim(line); !t.empty()) return std::string(t);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return {};
}

// A commit that git refused without a word (a hook that failed silently):
// say at least that it failed.
Error silent_failure(int code) {
  if (code < 0) return Error{"commit failed (killed by a signal)"};
  return Error{"commit failed (exit status " + std::to_string(code) + ")"};
}

}  // namespace

Status stage_file(const git::Tree& dir, const std::string& path) {
  return git::run_status(dir, commands::add(path));
}

Status unstage_file(const git::Tree& dir, const std::string& path) {
  return git::run_status(dir, commands::reset(path));
}

Status unstage_entry(const git::Tree& dir, const Entry& entry) {
  if (entry.renamed_from.empty()) return unstage_file(dir, entry.path);
  return git::run_status(dir,
                         commands::reset(std::vector<std::string>{entry.path, entry.renamed_from}));
}

Status apply_hunk(const git::Tree& dir, const std::string& patch, bool stage) {
  auto exit = git::run_and_wait(dir, commands::apply(stage), patch);
  if (!exit) return exit.take_error();
  if (exit->write_error) return Error{std::strerror(exit->write_error)};
  if (exit->code != 0) return git::failure(exit->err);
  return Ok{};
}

Result<std::string> commit(const git::Tree& dir, const std::string& message) {
  auto exit = git::run_and_wait(dir, commands::commit(message));
  if (!exit) return exit.take_error();
  if (exit->code == 0) return text::decode_lossy(exit->out);
  if (Error e = git::failure(exit->err); !e.text.empty()) return e;
  if (std::string line = last_nonblank_line(text::decode_lossy(exit->out)); !line.empty())
    return Error{std::move(line)};
  return silent_failure(exit->code);
}

Status commit_on_terminal(const git::Tree& dir) {
  auto exit = git::run_on_terminal(dir, commands::commit_on_terminal());
  if (!exit) return exit.take_error();
  if (exit->code == 0) return Ok{};
  if (std::string line = last_nonblank_line(text::decode_lossy(exit->err)); !line.empty())
    return Error{std::move(line)};
  return silent_failure(exit->code);
}

std::optional<std::filesystem::path> workdir_of(const Repository& repository) {
  return repository.workdir();
}

}  // namespace seltra::worktree
