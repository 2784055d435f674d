// seltra-probe details REPO REV: the author line, the committer line or "-",
// the short parent ids separated by spaces or "-", each on a line of its own,
// then the raw message exactly as stored.

#include <cstdio>
#include <string>

#include "commit_arg.hpp"
#include "probe.hpp"
#include "seltra/history.hpp"

namespace probe {
namespace {

int details(const std::vector<std::string>& args) {
  auto arg = commit_arg(args);
  if (!arg) return fail(arg.error().text);
  auto d = seltra::history::details(arg->repo, arg->commit);
  if (!d) return fail(d.error().text);
  std::string parents;
  for (const auto& p : d->parents) parents += (parents.empty() ? "" : " ") + p;
  std::string out = d->author + "\n" + d->committer.value_or("-") + "\n" +
                    (parents.empty() ? "-" : parents) + "\n" + d->message;
  std::fwrite(out.data(), 1, out.size(), stdout);
  return 0;
}

const Subcommand registration("details", "details REPO REV", details);

}  // namespace
}  // namespace probe
