// Diffs two arbitrary inputs and checks what must hold for any pair: the
// hunks, applied to the old side, give the new side; the header numbers agree
// with the lines; hunks are in order, each holds a change, and has no more
// context than asked for. The first two bytes choose where the input splits.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "seltra/diff.hpp"
#include "seltra/linediff.hpp"

namespace {

using seltra::linediff::Hunk;
using seltra::linediff::Op;

void check(bool ok) {
  if (!ok) std::abort();
}

std::vector<std::string_view> split(std::string_view text) {
  std::vector<std::string_view> lines;
  for (std::size_t pos = 0; pos < text.size();) {
    std::size_t end = text.find('\n', pos);
    end = end == std::string_view::npos ? text.size() : end + 1;
    lines.push_back(text.substr(pos, end - pos));
    pos = end;
  }
  return lines;
}

bool inside(std::string_view part, std::string_view whole) {
  return part.data() >= whole.data() && part.data() + part.size() <= whole.data() + whole.size();
}

void check_hunks(std::string_view old_text, std::string_view new_text, std::uint32_t context,
                 const std::vector<Hunk>& hunks) {
  const auto old_lines = split(old_text);
  std::string rebuilt;
  std::size_t old_at = 0, new_at = 0;  // lines consumed / produced so far
  std::size_t last_change_end = 0;     // old line after the latest change
  bool any_change = false;
  for (const Hunk& h : hunks) {
    check(!h.lines.empty());
    // A side without lines in the hunk is numbered like one with lines.
    check(h.old_start >= 1 && h.old_start - 1 >= old_at);
    while (old_at < h.old_start - 1) {
      rebuilt += old_lines.at(old_at++);
      ++new_at;
    }
    check(h.new_start - 1 == new_at);
    std::uint32_t old_count = 0, new_count = 0, changes = 0;
    std::size_t leading = 0, trailing = 0;
    for (const auto& line : h.lines) {
      check(inside(line.bytes, line.op == Op::Removed ? old_text : new_text));
      if (line.op != Op::Added) {
        check(old_at < old_lines.size() && old_lines[old_at] == line.bytes);
        ++old_at, ++old_count;
      }
      if (line.op != Op::Removed) {
        rebuilt += line.bytes;
        ++new_at, ++new_count;
      }
      if (line.op == Op::Context) {
        changes == 0 ? ++leading : ++trailing;
        continue;
      }
      // Changes at most 2 * context unchanged lines apart share a hunk.
      const std::size_t at = line.op == Op::Removed ? old_at - 1 : old_at;
      if (any_change && at != last_change_end) {
        const std::size_t gap = at - last_change_end;
        check(changes == 0 ? gap > 2 * context : gap <= 2 * context);
      }
      last_change_end = old_at;
      any_change = true;
      ++changes;
      trailing = 0;
    }
    check(changes > 0 && leading <= context && trailing <= context);
    check(old_count == h.old_count && new_count == h.new_count);
  }
  while (old_at < old_lines.size()) rebuilt += old_lines[old_at++];
  check(rebuilt == new_text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  if (size < 2) return 0;
  const std::size_t cut = (std::size_t{data[0]} << 8 | data[1]) % (size - 1);
  const std::string_view input(reinterpret_cast<const char*>(data) + 2, size - 2);
  const std::string_view old_text = input.substr(0, cut), new_text = input.substr(cut);

  for (std::uint32_t context : {0u, 3u})
    check_hunks(old_text, new_text, context, seltra::linediff::diff(old_text, new_text, context));

  const auto shown = seltra::diff::patch_contents(old_text, new_text);
  if (old_text == new_text) {
    check(shown.empty());
  } else if (old_text.find('\0') != std::string_view::npos ||
             new_text.find('\0') != std::string_view::npos) {
    check(shown.size() == 1 && shown[0].header == "binary file" && shown[0].lines.empty());
  } else {
    check(shown.size() == seltra::linediff::diff(old_text, new_text).size());
  }
  return 0;
}
