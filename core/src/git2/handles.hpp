#pragma once
// Ownership of libgit2 handles, for the core's own sources. Every handle is
// owned from the line that creates it by one of the aliases below; pointers
// handed out by libgit2 getters are borrowed and never wrapped.

#include <git2.h>

#include <memory>
#include <string>
#include <string_view>

#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::git2 {

template <class T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* p) const noexcept { Free(p); }
};
template <class T, void (*Free)(T*)>
using Owned = std::unique_ptr<T, Deleter<T, Free>>;

using Commit = Owned<git_commit, git_commit_free>;
using Tree = Owned<git_tree, git_tree_free>;
using TreeEntry = Owned<git_tree_entry, git_tree_entry_free>;
using Blob = Owned<git_blob, git_blob_free>;
using Object = Owned<git_object, git_object_free>;
using Reference = Owned<git_reference, git_reference_free>;
using ReferenceIterator = Owned<git_reference_iterator, git_reference_iterator_free>;
using Odb = Owned<git_odb, git_odb_free>;
using OdbObject = Owned<git_odb_object, git_odb_object_free>;
using Diff = Owned<git_diff, git_diff_free>;
using Config = Owned<git_config, git_config_free>;
using Signature = Owned<git_signature, git_signature_free>;

// The repository's common directory (where objects/ and the shared
// references live) with a "/" at the end; empty when libgit2 gives none.
std::string common_dir(git_repository* repo);

// The text of libgit2's last error on this thread, captured right after the
// failing call; `fallback` when libgit2 left none.
Error last_error(std::string_view fallback = "unknown libgit2 error");

// Hands every reference of `repo` to `visit`, one item at a time as `next`
// gives it (git_reference_next for the reference, git_reference_next_name
// for its name). A failed item is skipped; an iterator that keeps failing
// without moving on is taken as finished rather than followed forever.
template <class Item, class Visit>
Status each_reference(git_repository* repo, int (*next)(Item*, git_reference_iterator*),
                      Visit visit) {
  git_reference_iterator* raw_iter = nullptr;
  if (git_reference_iterator_new(&raw_iter, repo) < 0)
    return last_error("could not list the references");
  const ReferenceIterator iter(raw_iter);
  constexpr int kMaxFailuresInARow = 1000;
  for (int failures = 0; failures < kMaxFailuresInARow;) {
    Item item{};
    const int rc = next(&item, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) {
      ++failures;
      continue;
    }
    failures = 0;
    visit(item);
  }
  return Ok{};
}

}  // namespace seltra::git2
