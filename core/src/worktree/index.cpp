#include "worktree/index.hpp"

#include <string>

#include "git2/handles.hpp"

namespace seltra::worktree {
namespace {

using Index = git2::Owned<git_index, git_index_free>;

bool empty_blob(const Oid& id) {
  static const Oid empty = blob_id({});
  return id == empty;
}

}  // namespace

Result<std::optional<IndexEntry>> read_index_entry(const Repository& repo, std::string_view path) {
  // A fresh handle on the file: the repository's own index is refreshed
  // only when the file's stamp says so, which misses a rewrite within the
  // same second.
  git_index* raw = nullptr;
  const std::string file = (repo.gitdir() / "index").string();
  if (git_index_open(&raw, file.c_str()) != 0) return git2::last_error("could not read the index");
  const Index index(raw);
  const std::string name(path);
  if (const git_index_entry* e = git_index_get_bypath(index.get(), name.c_str(), 0)) {
    IndexEntry entry;
    entry.mode = e->mode;
    entry.blob = Oid::from(e->id);
    entry.intent = (e->flags_extended & GIT_INDEX_ENTRY_INTENT_TO_ADD) != 0;
    return std::optional<IndexEntry>(entry);
  }
  for (int stage = 1; stage <= 3; ++stage) {
    if (git_index_get_bypath(index.get(), name.c_str(), stage)) {
      IndexEntry entry;
      entry.unmerged = true;
      return std::optional<IndexEntry>(entry);
    }
  }
  return std::optional<IndexEntry>();
}

Result<std::string> read_blob(const Repository& repo, const Oid& id) {
  // git knows the empty blob without storing it (an --intent-to-add entry
  // names it).
  if (empty_blob(id)) return std::string();
  git_blob* raw = nullptr;
  if (git_blob_lookup(&raw, repo.get(), id.raw()) != 0)
    return git2::last_error("could not read a blob");
  const git2::Blob blob(raw);
  const auto* data = static_cast<const char*>(git_blob_rawcontent(blob.get()));
  return std::string(data, static_cast<std::size_t>(git_blob_rawsize(blob.get())));
}

Oid blob_id(std::string_view bytes) {
  git_oid id;
  git_odb_hash(&id, bytes.empty() ? "" : bytes.data(), bytes.size(), GIT_OBJECT_BLOB);
  return Oid::from(id);
}

}  // namespace seltra::worktree
