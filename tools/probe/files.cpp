// seltra-probe files REPO REV: the changed files of a commit, one a line:
// "KIND OLD NEW<TAB>PATH", KIND the ChangeKind's name, OLD and NEW full blob
// ids or "-".

#include <cstdio>
#include <string>

#include "commit_arg.hpp"
#include "probe.hpp"
#include "seltra/diff.hpp"

namespace probe {
namespace {

const char* kind_name(seltra::ChangeKind kind) {
  switch (kind) {
    case seltra::ChangeKind::Added:
      return "Added";
    case seltra::ChangeKind::Deleted:
      return "Deleted";
    case seltra::ChangeKind::Modified:
      return "Modified";
    case seltra::ChangeKind::Renamed:
      return "Renamed";
    case seltra::ChangeKind::Untracked:
      return "Untracked";
    case seltra::ChangeKind::Conflicted:
      return "Conflicted";
  }
  return "?";
}

std::string id_or_dash(const std::optional<seltra::Oid>& id) {
  return id ? id->hex() : "-";
}

int files(const std::vector<std::string>& args) {
  auto arg = commit_arg(args);
  if (!arg) return fail(arg.error().text);
  auto list = seltra::diff::changes(arg->repo, arg->commit, seltra::Paths{});
  if (!list) return fail(list.error().text);
  for (const auto& f : *list) {
    std::string line = std::string(kind_name(f.kind)) + " " + id_or_dash(f.old) + " " +
                       id_or_dash(f.new_) + "\t" + seltra::diff::label(f) + "\n";
    std::fwrite(line.data(), 1, line.size(), stdout);
  }
  return 0;
}

const Subcommand registration("files", "files REPO REV", files);

}  // namespace
}  // namespace probe
