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

}  // namespace seltra::git2
