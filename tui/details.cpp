// The commit details block at the top of the Diff pane: the full id, the
// author, the committer when another, the parents, then the whole message
// between two empty lines.

#include <algorithm>
#include <cstring>
#include <string>
#include <string_view>

#include "lines.hpp"
#include "panes.hpp"

namespace tui {
namespace {

using term::Line;
using term::Style;

// The details of the selected commit, when there are any to show.
const seltra::history::Details* shown(const seltra::Session& s, bool details) {
  if (!details || !s.selection || s.selection->is_working() || !s.details) return nullptr;
  if (s.selection->index >= s.commits.size()) return nullptr;
  return &*s.details;
}

// The lines before the message: id, author, committer, parents, empty line.
std::vector<Line> heading(const seltra::Session& s, const seltra::history::Details& d) {
  const Style name = Style{}.with_fg(term::kDarkGrey);
  auto field = [&](const char* label, std::string value) {
    return Line({{label, name}, {std::move(value), Style{}}});
  };
  std::vector<Line> lines;
  lines.push_back(field("commit     ", s.commits[s.selection->index].id.hex()));
  lines.push_back(field("Author     ", d.author));
  if (d.committer) lines.push_back(field("Committer  ", *d.committer));
  if (!d.parents.empty()) {
    std::string ids;
    for (const auto& p : d.parents) ids += (ids.empty() ? "" : " ") + p;
    lines.push_back(field(d.parents.size() == 1 ? "Parent     " : "Parents    ", ids));
  }
  lines.emplace_back();
  return lines;
}

// The message's lines: split at line feeds, a final line feed ending the
// last line rather than starting an empty one.
std::size_t message_lines(std::string_view m) {
  if (m.empty()) return 0;
  return static_cast<std::size_t>(std::count(m.begin(), m.end(), '\n')) +
         (m.back() == '\n' ? 0 : 1);
}

std::size_t heading_height(const seltra::history::Details& d) {
  return std::size_t{3} + (d.committer ? 1U : 0U) + (d.parents.empty() ? 0U : 1U);
}

}  // namespace

std::size_t DiffPane::details_height(const seltra::Session& session) const {
  const auto* d = shown(session, details);
  if (!d) return 0;
  return heading_height(*d) + message_lines(d->message) + 1;
}

std::vector<term::Line> DiffPane::details_window(const seltra::Session& session, std::size_t first,
                                                 std::size_t count) const {
  std::vector<Line> out;
  const auto* d = shown(session, details);
  if (!d || count == 0) return out;
  const std::size_t end = count > SIZE_MAX - first ? SIZE_MAX : first + count;
  const auto head = heading(session, *d);
  for (std::size_t i = first; i < head.size() && i < end; ++i) out.push_back(head[i]);
  // Message line k is display line head.size() + k; skip to the first shown.
  const std::string_view m = d->message;
  const std::size_t lines = message_lines(m);
  std::size_t k = first > head.size() ? first - head.size() : 0;
  std::size_t at = 0;
  for (std::size_t skipped = 0; skipped < k && at < m.size(); ++skipped) {
    const void* nl = std::memchr(m.data() + at, '\n', m.size() - at);
    at = nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - m.data()) + 1 : m.size();
  }
  for (; k < lines && head.size() + k < end; ++k) {
    const void* nl = std::memchr(m.data() + at, '\n', m.size() - at);
    const std::size_t stop =
        nl ? static_cast<std::size_t>(static_cast<const char*>(nl) - m.data()) : m.size();
    out.emplace_back(std::string(m.substr(at, stop - at)), Style{});
    at = stop + 1;
  }
  if (head.size() + lines < end && head.size() + lines >= first) out.emplace_back();
  return out;
}

std::uint16_t DiffPane::header(const seltra::Session& session) const {
  const std::size_t above = details_height(session);
  if (above == 0) return diff_header(session);
  if (!session.file || session.diffs.empty() || session.diffs.front().file == *session.file)
    return 0;
  // diff_header's 0 also means "not loaded": then the pane starts at the top.
  const std::uint16_t in_files = diff_header(session);
  if (in_files == 0) return 0;
  return static_cast<std::uint16_t>(std::min<std::size_t>(above + in_files, 65535));
}

void DiffPane::toggle_details(const seltra::Session& session) {
  details = !details;
  scroll = header(session);
  cursor_row = 0;
  mark.reset();
}

}  // namespace tui
