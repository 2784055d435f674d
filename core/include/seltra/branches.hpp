#pragma once
// The repository's named references: the list is read through libgit2; the
// checked-out branch is changed only by running git.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/oid.hpp"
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

// One reference of the references window: a local branch, a remote-tracking
// branch or a tag, with the commit it ends at.
struct Ref {
  enum class Kind : std::uint8_t { Local, Remote, Tag };
  Kind kind = Kind::Local;
  std::string name;           // the short name, decoded lossily
  std::string full;           // the full name, as stored
  std::optional<Oid> commit;  // tags followed; nullopt when it ends at no commit
  std::string summary;        // the commit's subject, as the History shows it
  bool current = false;       // the branch HEAD names
  // A local branch's upstream as its configuration names it (short name;
  // empty when it has none), and, once take_tracking read git's words for
  // it, how far apart they are ("[ahead 1, behind 2]", "[gone]"; empty when
  // even or not known yet).
  std::string upstream;
  std::string track;
  friend bool operator==(const Ref&, const Ref&) = default;
};

// Local branches, then remote-tracking branches, then tags, each part sorted
// by the bytes of their names, read without a process: the references as
// the History lists them, each commit read only as far as its subject.
// Fails only when the references can't be listed.
Result<std::vector<Ref>> list(const Repository& repository);

// git's words for how the local branches stand to their upstreams, asked
// for beside the loop, and what take_tracking reads from its output.
std::vector<std::string> tracking_command();
void take_tracking(std::vector<Ref>& refs, std::string_view output);

// `git switch --create NAME` in the work tree `dir`: a new branch at HEAD,
// checked out. `name` is passed unchanged.
Status create(const git::Tree& dir, const std::string& name);

// `git switch -- NAME`. (`switch` is a keyword.)
Status switch_(const git::Tree& dir, const std::string& name);

}  // namespace seltra::branches
