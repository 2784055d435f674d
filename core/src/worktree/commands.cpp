/*
 * Builds argument lists for git and runs nothing itself; the caller passes a list on to a run.
 * Where file paths are handed to status, diff, add and reset, "--literal-pathspecs" and "--" make
 * git take them as plain names, so a file called "*.c" stands for itself alone.
 */
#include "worktree/commands.hpp"

namespace seltra::worktree::commands {

Args status(const Paths& paths, IndexLock lock) {
  Args args;
  // This is an option of git itself, so it must come before the subcommand. With it, status does
  // not take the index lock just to save refreshed file times.
  if (lock == IndexLock::Skipped) args.push_back("--no-optional-locks");
  for (const char* a : {"--literal-pathspecs", "status", "--porcelain=v1", "-z", "--"})
    args.push_back(a);
  args.insert(args.end(), paths.list().begin(), paths.list().end());
  return args;
}

Args diff(Side side, const std::vector<std::string>& paths) {
  Args args = {"--literal-pathspecs", "diff", "--no-color", "--no-ext-diff"};
  for (const char* a : {"--src-prefix=a/", "--dst-prefix=b/", "--submodule=short"})
    args.push_back(a);
  if (side == Side::Staged) args.push_back("--cached");
  if (paths.size() > 1) args.push_back("--no-renames");
  args.push_back("--");
  args.insert(args.end(), paths.begin(), paths.end());
  return args;
}

Args diff_untracked(const std::string& path) {
  // With --no-index the paths are file names, and "-" alone is standard input.
  return {"diff", "--no-color", "--no-ext-diff",           "--no-index",
          "--",   "/dev/null",  path == "-" ? "./-" : path};
}

Args add(const std::string& path) {
  return {"--literal-pathspecs", "add", "--", path};
}

Args reset(const std::string& path) {
  // Building the vector picks the overload below; passing `path` itself would call this function
  // again without end.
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
  if (stage) return {"apply", "--cached", "-"};
  return {"apply", "--cached", "--reverse", "-"};
}

Args switch_to(const std::string& name) {
  return {"switch", "--", name};
}

Args create_branch(const std::string& name) {
  return {"switch", "--create", name};
}

}  // namespace seltra::worktree::commands
