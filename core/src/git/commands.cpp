/*
 * Builds the argument lists git is started with and turns a finished run into a value or an error.
 * The builders run nothing: Spawn::start puts "git -C" and the work tree in front of a list and
 * passes it on without a shell, so one element is one argument and needs no quoting. Options of
 * git itself, such as --literal-pathspecs, must stand before the subcommand; command_of skips them
 * to find its name. The functions at the end read an Exit and choose the message for a failure.
 */
#include "git/commands.hpp"

#include <cstdio>

#include "seltra/text.hpp"

namespace seltra::git::commands {

Args status(const Paths& paths, IndexLock lock) {
  Args args;
  if (lock == IndexLock::Skipped) args.push_back("--no-optional-locks");
  for (const char* a : {"--literal-pathspecs", "status", "--porcelain=v1", "-z", "--"})
    args.push_back(a);
  // Without limiting paths nothing follows "--", and git reports on the whole work tree.
  args.insert(args.end(), paths.list().begin(), paths.list().end());
  return args;
}

Args diff(Side side, const std::vector<std::string>& paths) {
  Args args = {"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff"};
  for (const char* a : {"--src-prefix=a/", "--dst-prefix=b/", "--submodule=short"})
    args.push_back(a);
  if (side == Side::Staged) args.push_back("--cached");
  // With a deleted and an added file of like content, git could otherwise print one rename in
  // place of two diffs.
  if (paths.size() > 1) args.push_back("--no-renames");
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

// Under --no-index git exits with 1 when the files differ, so that code alone is no failure here.
Args diff_untracked(const std::string& path) {
  // With --no-index the paths are file names, and "-" alone is standard input.
  return {"diff", "--no-color", "--no-ext-diff",           "--no-index",
          "--",   "/dev/null",  path == "-" ? "./-" : path};
}

Args untracked_files(const std::string& dir) {
  return {"--literal-pathspecs", "ls-files", "--others", "--exclude-standard", "-z", "--", dir};
}

Args add(const std::string& path) {
  return {"--literal-pathspecs", "add", "--", path};
}

Args reset(const std::string& path) {
  // Naming the vector type picks the other overload; a bare path would call this one again without
  // end.
  return reset(std::vector<std::string>{path});
}

Args reset(const std::vector<std::string>& paths) {
  Args args = {"--literal-pathspecs", "reset", "--quiet", "--"};
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

Args commit(const std::string& message) {
  return {"commit", "-m", message};
}

Args commit_on_terminal() {
  return {"commit"};
}

Args apply(bool stage) {
  if (stage) return {"apply", "--cached", "--whitespace=nowarn", "-"};
  return {"apply", "--cached", "--whitespace=nowarn", "--reverse", "-"};
}

Args apply_patch(bool cached, bool recount) {
  Args args = {"apply"};
  if (cached) args.push_back("--cached");
  args.push_back("--whitespace=nowarn");
  // --recount makes git ignore the line counts in the hunk headers and work them out from the
  // patch.
  if (recount) args.push_back("--recount");
  args.push_back("-");
  return args;
}

Args intent_to_add(const std::string& path) {
  return {"--literal-pathspecs", "add", "--intent-to-add", "--", path};
}

Args put_entry(std::uint32_t mode, const std::string& id, const std::string& path) {
  // A 32-bit value has at most 11 octal digits, plus the terminator. Mode 33188 becomes "100644".
  char octal[12];
  std::snprintf(octal, sizeof octal, "%o", mode);
  return {"update-index", "--add", "--cacheinfo", octal, id, path};
}

Args drop_entry(const std::string& path) {
  return {"update-index", "--force-remove", "--", path};
}

Args keep_file(const std::string& path) {
  return {"hash-object", "-w", "--", path};
}

Args hash_file(const std::string& path) {
  return {"hash-object", "--", path};
}

Args restore_worktree(const std::string& path) {
  return {"--literal-pathspecs", "restore", "--worktree", "--", path};
}

Args add_all(const Paths& paths) {
  Args args = {"--literal-pathspecs", "add", "-A", "--verbose"};
  if (paths.list().empty()) return args;
  args.push_back("--");
  args.insert(args.end(), paths.list().begin(), paths.list().end());
  return args;
}

Args reset_all(const Paths& paths) {
  Args args = {"--literal-pathspecs", "reset", "--quiet"};
  if (paths.list().empty()) return args;
  args.push_back("--");
  args.insert(args.end(), paths.list().begin(), paths.list().end());
  return args;
}

Args switch_to(const std::string& name) {
  return {"switch", "--", name};
}

Args create_branch(const std::string& name) {
  return {"switch", "--create", name};
}

Args switch_track(const std::string& remote) {
  return {"switch", "--track", "--", remote};
}

Args create_branch_at(const std::string& name, const std::string& id, bool check_out) {
  if (check_out) return {"switch", "--create", name, "--", id};
  return {"branch", "--", name, id};
}

Args delete_branch(const std::string& name, bool force) {
  return {"branch", force ? "-D" : "-d", "--", name};
}

Args stash_apply(const std::string& entry, bool pop, bool index) {
  Args args = {"stash", pop ? "pop" : "apply"};
  if (index) args.emplace_back("--index");
  args.push_back(entry);
  return args;
}

Args stash_drop(const std::string& entry) {
  return {"stash", "drop", entry};
}

Args stash_push(const std::string& message) {
  Args args = {"stash", "push", "--include-untracked"};
  // Joined with "=", a message that starts with "-" stays a value. Without one, git writes its
  // own.
  if (!message.empty()) args.push_back("--message=" + message);
  args.emplace_back("--");
  return args;
}

std::string last_nonblank_line(std::string_view text) {
  while (!text.empty()) {
    // The loop's test keeps size() - 1 from wrapping. In "a\nb\n \n" the empty end and the blank
    // line are cut off in turn, then "b" is returned.
    const std::size_t nl = text.find_last_of('\n', text.size() - 1);
    const std::string_view line = nl == std::string_view::npos ? text : text.substr(nl + 1);
    if (const std::string_view t = text::trim(line); !t.empty()) return std::string(t);
    if (nl == std::string_view::npos) break;
    text = text.substr(0, nl);
  }
  return {};
}

Error silent_failure(int code) {
  // run_on_terminal gives -1 for a git that did not exit normally.
  if (code < 0) return Error{"commit failed (killed by a signal)"};
  return Error{"commit failed (exit status " + std::to_string(code) + ")"};
}

Status outcome(const git::Exit& exit) {
  if (exit.code != 0) return git::failure(exit);
  return Ok{};
}

// Tries the reasons from best to weakest: standard error, the last line of standard output, the
// bare exit status.
Result<std::string> commit_outcome(const git::Exit& exit) {
  if (exit.code == 0) return text::decode_lossy(exit.out);
  // What a hook said before git was killed is no reason.
  if (exit.signal != 0) return git::failure(exit);
  if (Error e = git::failure(exit.err); !e.text.empty()) return e;
  // "nothing to commit" is one refusal that git explains on standard output.
  if (std::string line = last_nonblank_line(text::decode_lossy(exit.out)); !line.empty())
    return Error{std::move(line)};
  return silent_failure(exit.code);
}

}  // namespace seltra::git::commands
