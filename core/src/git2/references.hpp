#pragma once
// Every reference of a repository, read from its files: the loose ones
// under refs/ and the packed-refs file.
//
// libgit2 1.5 lists references through a cache of the packed-refs file that
// it keeps for the repository's lifetime, copies whole for every listing,
// and hands out one allocated reference per entry: 100 000 packed references
// took a quarter of a second and 40 MiB that stayed. This reads the same
// files as libgit2 does, with the same rules: a loose reference that can be
// read hides the packed one of its name; a symbolic one is listed under its
// own name with the id it resolves to; a packed entry's "^" line is its
// peeled id. libgit2 resolves what this can't (a symbolic reference to a
// name outside refs/).

#include <git2.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/oid.hpp"
#include "seltra/result.hpp"

namespace seltra::git2 {

struct References {
  struct Entry {
    std::uint32_t name_at = 0, name_size = 0;  // into `names`
    Oid target;                                // the id it names directly
    Oid peeled;                                // with has_peeled: what a tag peels to
    bool has_peeled = false;
  };
  std::string names;           // every name, back to back
  std::vector<Entry> entries;  // sorted by name, each name once

  std::string_view name(const Entry& e) const { return {names.data() + e.name_at, e.name_size}; }
};

// Whether git takes `name` for a reference's name (git check-ref-format,
// one-level names allowed): no empty component, none that starts with "."
// or ends with ".lock", no "..", no "@{", not "@" alone, no trailing "." or
// "/", no control character, space, "~", "^", ":", "?", "*", "[" or "\".
// git skips a reference of any other name when it lists them (warning that
// it is broken), and so does the listing here.
bool well_formed(std::string_view name);

// The entries of a packed-refs file in the order it lists them (the same
// name may come twice; the last counts), those with names git refuses left
// out: an optional traits line and comments, then "<id> <name>" lines, each
// optionally followed by "^<peeled id>". Fails as libgit2 does on a file it
// can't parse ("corrupted packed references file").
Result<References> parse_packed_refs(std::string_view file);

// The references of `repo` that resolve to an id, sorted by full name, those
// with names git refuses left out. Fails as libgit2's listing does: on a
// packed-refs file that can't be parsed.
Result<References> list_references(git_repository* repo);

// Every reference's name, as libgit2's iterator gives them: those above and
// also the symbolic references whose chains end nowhere; the ids are left
// out (zero). Without libgit2, whose listing copies its cache of the
// packed-refs file: 12 MiB for 100 000 references, besides the cache it
// keeps.
Result<References> reference_names(git_repository* repo);

}  // namespace seltra::git2
