#include "seltra/stash.hpp"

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
  if (out.empty()) out.push_back(Entry{0, Oid::from(head), {}});
  return out;
}

}  // namespace seltra::stash
