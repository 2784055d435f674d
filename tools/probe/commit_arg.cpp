#include "commit_arg.hpp"

#include <git2.h>

#include <utility>

namespace probe {

seltra::Result<CommitArg> commit_arg(const std::vector<std::string>& args) {
  if (args.size() != 2) return seltra::Error{"expected REPO REV"};
  auto repo = seltra::Repository::discover(args[0]);
  if (!repo) return repo.take_error();
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo->get(), args[1].c_str()) < 0)
    return seltra::git2::last_error();
  seltra::git2::Object object(raw);
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) < 0)
    return seltra::git2::last_error();
  seltra::git2::Object commit(peeled);
  seltra::Oid id = seltra::Oid::from(*git_object_id(commit.get()));
  return CommitArg{std::move(repo).value(), id};
}

}  // namespace probe
