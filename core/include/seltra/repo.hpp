#pragma once
// An open repository. libgit2 stays behind it: its handle type is only
// declared here, and the owners of libgit2's other handles are the core's
// own (git2/handles.hpp).

#include <filesystem>
#include <memory>
#include <optional>

#include "seltra/oid.hpp"
#include "seltra/result.hpp"

struct git_repository;

namespace seltra::git2 {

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

struct RepositoryFree {
  void operator()(git_repository* r) const noexcept;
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
  // Opens the repository git would use in `start`: the one GIT_DIR names,
  // or else the one found by searching upwards from `start` within
  // GIT_CEILING_DIRECTORIES; its work tree is the one git gives it
  // (GIT_WORK_TREE, core.worktree, none for a bare repository, and with
  // GIT_DIR and nothing else the current directory, as at the shell; names
  // in the environment are relative to the current directory, not to
  // `start`). A GIT_COMMON_DIR other than the repository's own common
  // directory is refused: it cannot be read as git would read it. Errors use
  // the texts users know: "Could not find a git repository in '{}' or in any
  // of its parents", "not a git repository: '{}'" (GIT_DIR) and "Failed to
  // access a directory, or path is not a directory: '{}'".
  static Result<Repository> discover(const std::filesystem::path& start);

  ~Repository();
  Repository(Repository&&) noexcept;
  Repository& operator=(Repository&&) noexcept;

  git_repository* get() const { return handle_.get(); }
  // The work tree's root without a trailing separator; nullopt when bare.
  std::optional<std::filesystem::path> workdir() const;
  // The repository's own directory (".git", or a linked work tree's
  // directory inside it), absolute, without a trailing separator.
  std::filesystem::path gitdir() const;
  // HEAD's commit id; nullopt for an unborn or broken HEAD.
  std::optional<Oid> head() const;
  // Reads trees and blobs from the packs faster than libgit2 (see
  // objects.hpp); made on first use and kept, with its cache of delta bases,
  // as long as the repository is open.
  objects::Reader& objects() const;

 private:
  explicit Repository(git_repository* r);
  git2::Library library_;
  std::unique_ptr<git_repository, git2::RepositoryFree> handle_;
  // Declared after handle_, which it borrows, so that it goes first.
  mutable std::unique_ptr<objects::Reader> objects_;
};

}  // namespace seltra
