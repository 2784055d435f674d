#pragma once
// Revisions named on the command line, and git's rule for telling them from
// paths.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/history.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::revisions {

// The start points one word names, as git reads it: a revision (`main`,
// `v2.40.0`, `HEAD~100`, an id or a prefix of one, `@{u}`), `^rev` (hidden),
// `a..b` (b, a hidden; an empty side is HEAD), `a...b` (both, their merge
// bases hidden), `rev^@` (its parents), `rev^!` (rev, its parents hidden),
// `rev^-N` (rev, its Nth parent hidden; N is 1 when left out). Each is the
// commit its object ends at, tags followed; a revision that ends at a tree or
// a blob names none (git's log passes over those). nullopt when the word
// names no revision.
std::optional<std::vector<history::StartPoint>> resolve(const Repository& repo,
                                                        std::string_view word);

// Every word's start points, in order, each word resolved as `resolve` does;
// the error names the first word that names no revision, in git's words:
// "bad revision 'x'".
Result<std::vector<history::StartPoint>> resolve_all(const Repository& repo,
                                                     const std::vector<std::string>& words);

// What a command line opens: the repository, the paths that limit the view
// and the revisions it starts from (as typed; none: every reference).
struct CommandLine {
  Repository repo;
  std::vector<std::filesystem::path> paths;
  std::vector<std::string> revisions;
};

// git's rule for the words of `seltra [REVISION...] [--] [PATH...]`. With a
// "--", the words before it are revisions, each of which must resolve
// ("bad revision 'x'"), and those after it paths. Without one, a word that
// names an existing file or directory is a path; any other word that names
// a revision is one, and the rest are paths (a deleted file's history), but
// for a word starting with "^", which can only be a revision. The repository
// is found from the first path's nearest existing folder, else from ".";
// opening it fails as Repository::discover does.
Result<CommandLine> read_command_line(const std::vector<std::string>& words);

}  // namespace seltra::revisions
