// seltra-probe stage DIR SIDE PATH and apply-hunk DIR SIDE PATH N: the
// status entry of SIDE ("staged" or "unstaged") whose path is PATH, staged
// or unstaged whole through Session::stage, or hunk N (from 0) of its diff
// through Session::apply_hunk (staged when SIDE is unstaged, unstaged when
// staged). Output and exit status as the other actions (actions.cpp).

#include <charconv>
#include <cstdio>
#include <optional>
#include <string>

#include "actions.hpp"
#include "probe.hpp"
#include "seltra/session.hpp"
#include "seltra/worktree.hpp"

namespace probe {
namespace {

using seltra::Session;
using seltra::Side;

std::optional<Side> side_of(const std::string& text) {
  if (text == "staged") return Side::Staged;
  if (text == "unstaged") return Side::Unstaged;
  return std::nullopt;
}

struct Target {
  Session session;
  Side side;
  std::size_t index;
};

// The session on args[0] and the entry of side args[1] with path args[2].
seltra::Result<Target> target(const std::vector<std::string>& args) {
  const auto side = side_of(args[1]);
  if (!side) return seltra::Error{"SIDE is staged or unstaged, not " + args[1]};
  auto s = Session::new_(args[0]);
  if (!s) return s.take_error();
  if (!s->workdir) return seltra::Error{"no work tree"};
  const auto& list = s->changes.of(*side);
  for (std::size_t i = 0; i < list.size(); ++i)
    if (list[i].path == args[2]) return Target{std::move(s).value(), *side, i};
  return seltra::Error{"no " + args[1] + " entry " + args[2]};
}

int stage(const std::vector<std::string>& args) {
  if (args.size() != 3) return fail("usage: stage DIR SIDE PATH");
  auto t = target(args);
  if (!t) return fail(t.error().text);
  Session& s = t->session;
  s.message.clear();
  s.stage(t->side, t->index);
  s.settle();
  const std::string done = t->side == Side::Staged ? "unstaged " : "staged ";
  return report(s, s.message == done + args[2]);
}

int apply_hunk(const std::vector<std::string>& args) {
  if (args.size() != 4) return fail("usage: apply-hunk DIR SIDE PATH N");
  std::size_t n = 0;
  const auto [end, ec] = std::from_chars(args[3].data(), args[3].data() + args[3].size(), n);
  if (ec != std::errc() || end != args[3].data() + args[3].size())
    return fail("N is a hunk number, not " + args[3]);
  auto t = target(args);
  if (!t) return fail(t.error().text);
  Session& s = t->session;
  auto diff = seltra::worktree::patch(s.tree(), s.changes.of(t->side)[t->index], t->side);
  if (!diff) return fail(diff.error().text);
  if (n >= diff->hunks.size()) return fail("no hunk " + args[3]);
  if (!diff->hunks[n].patch) return fail("hunk " + args[3] + " has no patch");
  const bool into_index = t->side == Side::Unstaged;
  s.message.clear();
  s.apply_hunk(into_index, *diff->hunks[n].patch);
  s.settle();
  return report(s, s.message == (into_index ? "staged hunk" : "unstaged hunk"));
}

const Subcommand stage_registration("stage", "stage DIR SIDE PATH", stage);
const Subcommand apply_registration("apply-hunk", "apply-hunk DIR SIDE PATH N", apply_hunk);

}  // namespace
}  // namespace probe
