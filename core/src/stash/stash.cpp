/*
 * Lists the stash from the reflog of refs/stash, and tells what one entry changes by joining the
 * diffs of the commits it is made of. Both go through libgit2 and hand its failures back as
 * errors, except that an unresolved stash ref counts as an empty stash.
 */
#include "seltra/stash.hpp"

#include <algorithm>

#include "git2/handles.hpp"
#include "seltra/repo.hpp"
#include "seltra/text.hpp"

namespace seltra::stash {
namespace {

constexpr const char* kStashRef = "refs/stash";

using Reflog = git2::Owned<git_reflog, git_reflog_free>;

}  // namespace

Result<std::vector<Entry>> list(const Repository& repository) {
  std::vector<Entry> out;
  git_repository* repo = repository.get();
  git_oid head;
  if (git_reference_name_to_id(&head, repo, kStashRef) < 0) {
    // Clears libgit2's stored error, since having no stash is an ordinary answer here.
    git_error_clear();
    return out;
  }
  git_reflog* raw = nullptr;
  if (git_reflog_read(&raw, repo, kStashRef) < 0)
    return git2::last_error("could not read the stash");
  const Reflog reflog(raw);
  const std::size_t count = git_reflog_entrycount(reflog.get());
  out.reserve(count == 0 ? 1 : count);
  for (std::size_t i = 0; i < count; ++i) {
    const git_reflog_entry* e = git_reflog_entry_byindex(reflog.get(), i);
    if (!e) continue;
    Entry& entry = out.emplace_back();
    entry.index = out.size() - 1;
    entry.id = Oid::from(*git_reflog_entry_id_new(e));
    if (const char* message = git_reflog_entry_message(e))
      entry.message = text::decode_lossy(message);
  }
  // The ref exists but its reflog gave no entries: the commit it points to is told as the only
  // one, number 0, without a message.
  if (out.empty()) out.push_back(Entry{0, Oid::from(head), {}});
  return out;
}

// The order is fixed: working-tree changes, then staged ones that differ from them, then untracked
// files. A failed diff fails the whole call, so no partial list is returned.
Result<std::vector<diff::FileChange>> changes(const Repository& repository, const Oid& id,
                                              const Paths& paths) {
  auto worktree = diff::changes(repository, id, paths);
  if (!worktree) return worktree;
  git_commit* raw = nullptr;
  if (git_commit_lookup(&raw, repository.get(), id.raw()) < 0)
    return git2::last_error("could not read the stash");
  const git2::Commit stash(raw);
  const unsigned parents = git_commit_parentcount(stash.get());
  std::vector<diff::FileChange> out = std::move(*worktree);
  const std::size_t worktree_end = out.size();
  // The index commit: the index against the same base.
  if (parents >= 2) {
    // Parents count from 0, so 1 is the second parent.
    auto staged =
        diff::changes(repository, Oid::from(*git_commit_parent_id(stash.get(), 1)), paths);
    if (!staged) return staged;
    for (diff::FileChange& f : *staged) {
      const auto same = [&](const diff::FileChange& w) {
        return w.path == f.path && w.kind == f.kind && w.new_ == f.new_ && w.old_path == f.old_path;
      };
      // Only the working-tree part is searched. The iterators are taken afresh for each file
      // because push_back may move the elements. A file staged and then edited further differs
      // from its working-tree change, so it is listed twice, the second time as staged.
      if (std::any_of(out.begin(), out.begin() + static_cast<std::ptrdiff_t>(worktree_end), same))
        continue;
      f.staged = true;
      out.push_back(std::move(f));
    }
  }
  // The untracked files' commit has no parent: each of its files is new.
  if (parents >= 3) {
    auto untracked =
        diff::changes(repository, Oid::from(*git_commit_parent_id(stash.get(), 2)), paths);
    if (!untracked) return untracked;
    for (diff::FileChange& f : *untracked) {
      f.kind = ChangeKind::Untracked;
      out.push_back(std::move(f));
    }
  }
  return out;
}

}  // namespace seltra::stash
