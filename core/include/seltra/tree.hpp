#pragma once
// Where a git command runs: a work tree and the repository it belongs to.

#include <filesystem>
#include <utility>

namespace seltra::git {

// With `gitdir` set, every command names both the repository and the work
// tree (--git-dir and --work-tree): git then neither reads GIT_DIR and
// GIT_WORK_TREE nor searches upwards for a repository, so it acts on the
// repository that is on screen, and a git directory that has gone makes it
// fail instead of finding an enclosing repository. A bare work tree (gitdir
// empty) lets git find the repository as it would at the shell; the Session
// never runs git that way.
struct Tree {
  Tree(std::filesystem::path work) : workdir(std::move(work)) {}
  Tree(std::filesystem::path work, std::filesystem::path git)
      : workdir(std::move(work)), gitdir(std::move(git)) {}

  std::filesystem::path workdir;
  std::filesystem::path gitdir;
};

}  // namespace seltra::git
