// The hunks of two contents, as the Diff pane shows them.

#include <string>

#include "seltra/diff.hpp"
#include "seltra/text.hpp"

namespace seltra::diff {
namespace {

LineKind kind_of(linediff::Op op) {
  switch (op) {
    case linediff::Op::Added:
      return LineKind::Added;
    case linediff::Op::Removed:
      return LineKind::Removed;
    case linediff::Op::Context:
      break;
  }
  return LineKind::Context;
}

}  // namespace

void Collector::add(const linediff::Hunk& hunk) {
  Hunk out;
  out.header = "@@ -" + std::to_string(hunk.old_start) + "," + std::to_string(hunk.old_count) +
               " +" + std::to_string(hunk.new_start) + "," + std::to_string(hunk.new_count) + " @@";
  out.lines.reserve(hunk.lines.size());
  for (const linediff::HunkLine& line : hunk.lines) {
    std::string decoded = text::decode_lossy(line.bytes);
    decoded.resize(text::trim_end(decoded).size());
    out.lines.push_back(Line{std::move(decoded), kind_of(line.op)});
  }
  hunks.push_back(std::move(out));
}

std::vector<Hunk> patch_contents(std::string_view old_text, std::string_view new_text) {
  // Unchanged contents (a pure rename, a mode change) show nothing, binary or
  // not, as in git.
  if (old_text == new_text) return {};
  if (old_text.find('\0') != std::string_view::npos ||
      new_text.find('\0') != std::string_view::npos)
    return {Hunk{"binary file", {}, std::nullopt}};
  Collector collector;
  for (const linediff::Hunk& hunk : linediff::diff(old_text, new_text, 3)) collector.add(hunk);
  return std::move(collector.hunks);
}

}  // namespace seltra::diff
