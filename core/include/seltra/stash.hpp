#pragma once
// The stash: its entries are read through libgit2 (refs/stash and its
// reflog); everything that changes it is a run of git.

#include <cstddef>
#include <string>
#include <vector>

#include "seltra/diff.hpp"
#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/result.hpp"

namespace seltra {
class Repository;
}

namespace seltra::stash {

// One entry, stash@{index}.
struct Entry {
  std::size_t index = 0;
  Oid id;               // the stash commit
  std::string message;  // as git stash list shows it ("WIP on main: 1a2b3c4d Fix"), decoded lossily
  // "stash@{N}".
  std::string name() const { return "stash@{" + std::to_string(index) + "}"; }
  friend bool operator==(const Entry&, const Entry&) = default;
};

// Newest first, as git stash list gives them: refs/stash, then its reflog's
// older entries. Empty when there is no stash; a stash without a reflog is
// the one entry refs/stash names. Fails only when the reflog can't be read.
Result<std::vector<Entry>> list(const Repository& repository);

// What the stash commit `id` saved, each part sorted as diff::changes sorts
// it and kept by `paths` as it keeps them: the work tree's changes against
// the commit it was made on; then the staged ones (staged set) where the
// index held something else than the work tree; then the untracked files
// (kind Untracked), when it saved them. Fails as diff::changes fails.
Result<std::vector<diff::FileChange>> changes(const Repository& repository, const Oid& id,
                                              const Paths& paths);

}  // namespace seltra::stash
