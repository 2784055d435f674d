// seltra-probe patch REPO REV...: for every changed file of each commit in
// turn, a line "file<TAB>PATH" and then its hunks, all of them (no line
// budget). Several revisions in one run compare with one `git show` of them
// all, without the cost of starting a process per commit.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "commit_arg.hpp"
#include "hunk_print.hpp"
#include "probe.hpp"
#include "seltra/diff.hpp"

namespace probe {
namespace {

int patch(const std::vector<std::string>& args) {
  auto arg = commit_args(args);
  if (!arg) return fail(arg.error().text);
  for (const auto& commit : arg->commits) {
    auto list = seltra::diff::changes(arg->repo, commit, seltra::Paths{});
    if (!list) return fail(list.error().text);
    std::string out;
    for (const auto& f : *list) {
      out += "file\t" + seltra::diff::label(f) + "\n";
      auto hunks = seltra::diff::patch(arg->repo, f);
      if (!hunks) return fail(hunks.error().text);
      append_hunks(out, *hunks);
    }
    if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
      return fail(std::string("writing standard output: ") + std::strerror(errno));
  }
  return 0;
}

const Subcommand registration("patch", "patch REPO REV...", patch);

}  // namespace
}  // namespace probe
