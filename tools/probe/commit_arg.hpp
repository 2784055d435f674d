#pragma once
// The REPO REV arguments shared by the commit sub-commands.

#include <string>
#include <vector>

#include "seltra/oid.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace probe {

struct CommitArg {
  seltra::Repository repo;
  seltra::Oid commit;
};

struct CommitArgs {
  seltra::Repository repo;
  std::vector<seltra::Oid> commits;
};

// Discovers the repository containing args[0] and resolves args[1] with
// libgit2's revision parsing, peeled to a commit.
seltra::Result<CommitArg> commit_arg(const std::vector<std::string>& args);
// The same with one or more revisions after REPO, resolved in order.
seltra::Result<CommitArgs> commit_args(const std::vector<std::string>& args);

}  // namespace probe
