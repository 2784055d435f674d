// seltra-probe wtpatch DIR SIDE PATH: the hunks of the entry PATH of the
// SIDE list ("staged" or "unstaged"): for each hunk "hunk<TAB>N<TAB>HEADER",
// its lines with their one-character prefixes, and when it has a one-hunk
// patch "patch<TAB>BYTES", exactly BYTES bytes of it and a line feed.

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>

#include "probe.hpp"
#include "seltra/worktree.hpp"
#include "worktree_names.hpp"

namespace probe {
namespace {

int wtpatch(const std::vector<std::string>& args) {
  if (args.size() != 3) return fail("usage: wtpatch DIR SIDE PATH");
  const auto side = side_named(args[1]);
  if (!side) return fail("SIDE is staged or unstaged, not " + args[1]);
  auto text =
      seltra::worktree::raw_status(std::filesystem::path(args[0]), seltra::Paths::of({args[2]}));
  if (!text) return fail(text.error().text);
  const auto changes = seltra::worktree::parse(*text);
  const seltra::worktree::Entry* entry = nullptr;
  for (const auto& e : changes.of(*side))
    if (e.path == args[2]) entry = &e;
  if (!entry) return fail(args[2] + ": not in the " + args[1] + " list");
  auto diff = seltra::worktree::patch(std::filesystem::path(args[0]), *entry, *side);
  if (!diff) return fail(diff.error().text);
  static constexpr char kMarkers[] = {' ', '+', '-', '\\'};
  std::string out;
  for (std::size_t i = 0; i < diff->hunks.size(); ++i) {
    const auto& hunk = diff->hunks[i];
    out += "hunk\t" + std::to_string(i) + "\t" + hunk.header + "\n";
    for (const auto& line : hunk.lines) {
      out += kMarkers[static_cast<int>(line.kind) & 3];
      out += line.text;
      out += '\n';
    }
    if (hunk.patch)
      out += "patch\t" + std::to_string(hunk.patch->size()) + "\n" + *hunk.patch + "\n";
  }
  if (std::fwrite(out.data(), 1, out.size(), stdout) != out.size())
    return fail(std::string("writing standard output: ") + std::strerror(errno));
  return 0;
}

const Subcommand registration("wtpatch", "wtpatch DIR SIDE PATH", wtpatch);

}  // namespace
}  // namespace probe
