#pragma once
// Ownership of libgit2 handles. Every handle is owned from the line that
// creates it by one of the aliases below; pointers handed out by libgit2
// getters are borrowed and never wrapped.

#include <git2.h>

#include <filesystem>
#include <memory>
#include <optional>
#include <string_view>

#include "seltra/oid.hpp"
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

// The text of libgit2's last error on this thread, captured right after the
// failing call; `fallback` when libgit2 left none.
Error last_error(std::string_view fallback = "unknown libgit2 error");

// Keeps libgit2 initialised for as long as it lives (libgit2 counts
// init/shutdown pairs). Initialisation also switches off the per-read SHA-1
// verification and the object cache: we read each object once, and both cost
// more than the reads themselves on large histories. It also bounds how much
// of a pack is mapped at once (2 MiB windows, 8 MiB in all).
class Library {
 public:
  Library();
  ~Library();
  Library(const Library&);
  Library& operator=(const Library&) = default;
};

}  // namespace seltra::git2

namespace seltra {

namespace objects {
class Reader;
}

// An open repository. Movable, not copyable; the libgit2 handle is used by one
// thread only.
class Repository {
 public:
  // Searches upwards from `start` for a repository, as `git` does. Errors use
  // the texts users know: "Could not find a git repository in '{}' or in any
  // of its parents" and "Failed to access a directory, or path is not a
  // directory: '{}'".
  static Result<Repository> discover(const std::filesystem::path& start);

  ~Repository();
  Repository(Repository&&) noexcept;
  Repository& operator=(Repository&&) noexcept;

  git_repository* get() const { return handle_.get(); }
  // The work tree's root without a trailing separator; nullopt when bare.
  std::optional<std::filesystem::path> workdir() const;
  // HEAD's commit id; nullopt for an unborn or broken HEAD.
  std::optional<Oid> head() const;
  // Reads trees and blobs from the packs faster than libgit2 (see
  // objects.hpp); made on first use and kept, with its cache of delta bases,
  // as long as the repository is open.
  objects::Reader& objects() const;

 private:
  explicit Repository(git_repository* r);
  git2::Library library_;
  git2::Owned<git_repository, git_repository_free> handle_;
  // Declared after handle_, which it borrows, so that it goes first.
  mutable std::unique_ptr<objects::Reader> objects_;
};

}  // namespace seltra
