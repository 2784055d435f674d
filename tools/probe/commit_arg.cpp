/*
 * Turns a REPO REV... argument list into a repository and commit ids, one per revision and in the
 * order given. The first failure ends the work and its error is returned, so callers get no
 * partial list.
 */
#include "commit_arg.hpp"

#include <git2.h>

#include <utility>

#include "objects/objects.hpp"

namespace probe {
namespace {

seltra::Result<seltra::Oid> resolve(const seltra::Repository& repo, const std::string& rev) {
  // A full commit id needs no revision parsing: a look at the object's type
  // through the same reader the diffs use saves a read through libgit2.
  if (auto id = seltra::Oid::parse(rev)) {
    auto object = repo.objects().read(*id);
    if (object && object->type == GIT_OBJECT_COMMIT) return *id;
    // Reached when the id can't be read or names something other than a commit, such as an
    // annotated tag; an error left by the read must not outlive this attempt.
    git_error_clear();
  }
  git_object* raw = nullptr;
  if (git_revparse_single(&raw, repo.get(), rev.c_str()) < 0) return seltra::git2::last_error();
  seltra::git2::Object object(raw);
  // Peeling follows an annotated tag to its commit; a revision naming a blob or tree, such as
  // HEAD^{tree}, fails here.
  git_object* peeled = nullptr;
  if (git_object_peel(&peeled, object.get(), GIT_OBJECT_COMMIT) < 0)
    return seltra::git2::last_error();
  seltra::git2::Object commit(peeled);
  return seltra::Oid::from(*git_object_id(commit.get()));
}

}  // namespace

seltra::Result<CommitArgs> commit_args(const std::vector<std::string>& args) {
  if (args.size() < 2) return seltra::Error{"expected REPO REV..."};
  auto repo = seltra::Repository::discover(args[0]);
  if (!repo) return repo.take_error();
  std::vector<seltra::Oid> commits;
  for (std::size_t i = 1; i < args.size(); ++i) {
    auto id = resolve(*repo, args[i]);
    if (!id) return id.take_error();
    commits.push_back(*id);
  }
  return CommitArgs{std::move(repo).value(), std::move(commits)};
}

seltra::Result<CommitArg> commit_arg(const std::vector<std::string>& args) {
  if (args.size() != 2) return seltra::Error{"expected REPO REV"};
  auto many = commit_args(args);
  if (!many) return many.take_error();
  // Exactly two arguments leave one revision, so a successful result holds one id and front()
  // exists.
  return CommitArg{std::move(many->repo), many->commits.front()};
}

}  // namespace probe
