#pragma once
// The repository's named references: the list is read through libgit2; the
// checked-out branch is changed only by running git.

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "seltra/result.hpp"
#include "seltra/tree.hpp"

namespace seltra {
class Repository;
}

namespace seltra::branches {

// Short names (the prefix removed, later slashes kept), decoded lossily, each
// list sorted by bytes. The empty value is what a failed load leaves.
struct Branches {
  std::vector<std::string> local;   // refs/heads/*
  std::vector<std::string> remote;  // refs/remotes/*, symbolic ones included
  std::vector<std::string> tags;    // refs/tags/*
  // The short name of the branch HEAD names; nullopt when HEAD is detached
  // or names a reference outside the three prefixes.
  std::optional<std::string> current;
  friend bool operator==(const Branches&, const Branches&) = default;
};

// Fails only when HEAD can't be read or the references can't be listed at
// all; a single unreadable reference is left out.
Result<Branches> load(const Repository& repository);

// `git switch --create NAME` in the work tree `dir`: a new branch at HEAD,
// checked out. `name` is passed unchanged.
Status create(const git::Tree& dir, const std::string& name);

// `git switch -- NAME`. (`switch` is a keyword.)
Status switch_(const git::Tree& dir, const std::string& name);

}  // namespace seltra::branches
