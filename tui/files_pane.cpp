// The Files pane: the selected working-tree side's entries, or the commit's
// files, in the file order.

#include <algorithm>

#include "lines.hpp"
#include "panes.hpp"

namespace tui {
namespace {

// Matches in a Files item: in its path, after the glyph and the space.
void highlight_file(term::Line& line, const Matcher& m) {
  // The search starts one byte past the first space, so a match can't fall on the glyph. A first
  // span without a space is left as it is.
  if (m.empty() || line.spans.empty()) return;
  const std::size_t space = line.spans[0].text.find(' ');
  if (space != std::string::npos) highlight(line, m, space + 1);
}

}  // namespace

void FilesPane::draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
                     const Look& look) {
  pane_block("Files", look).render(frame, area);
  // page_by() has no area, so it pages by the height of the last draw.
  height_ = term::Block::inner(area).height;
  auto lit = [&](term::Line line) {
    if (look.matches) highlight_file(line, *look.matches);
    return line;
  };
  // Without a selection the second branch below is taken, and it lists session.files.
  const auto* selected = session.selection ? &*session.selection : nullptr;
  if (selected && selected->is_working()) {
    const auto side = selected->side;
    const auto& entries = session.changes.of(side);
    term::render_list(
        frame, term::Block::inner(area), entries.size(),
        [&](std::size_t i) { return lit(file_item(entries[i], side)); }, list);
  } else {
    term::render_list(
        frame, term::Block::inner(area), session.files.size(),
        [&](std::size_t i) { return lit(file_item(session.files[i])); }, list);
  }
}

Moved FilesPane::move(seltra::Session& session, seltra::Direction direction) {
  session.step_file(direction);
  return Moved::Selection;
}

Moved FilesPane::jump(seltra::Session& session, End end) {
  const auto order = session.file_order();
  if (order.empty()) return Moved::Nothing;
  const auto& target = end == End::Last ? order.back() : order.front();
  // A file that is already open is not opened again, yet the result is still Moved::Selection.
  // page_by() and go_to() keep the same rule.
  if (!(session.file && *session.file == target)) session.open_file(target);
  return Moved::Selection;
}

Moved FilesPane::page_by(seltra::Session& session, seltra::Direction direction, Paging paging) {
  const auto order = session.file_order();
  if (order.empty()) return Moved::Nothing;
  // With no open file, or one outside the order, at is nullopt and page_list starts without a
  // current row.
  const auto at = position(session, Spot{std::nullopt, session.file, 0});
  const ListPage to = page_list(at, order.size(), list.offset, height_, direction, paging);
  if (!(session.file && *session.file == order[to.selected])) session.open_file(order[to.selected]);
  // Only the offset is set here; the list's selected row follows from session.file through sync().
  list.offset = to.offset;
  return Moved::Selection;
}

Moved FilesPane::go_to(seltra::Session& session, std::size_t at) {
  const auto order = session.file_order();
  // An index past the end, as after the list has shrunk, moves nothing.
  if (at >= order.size()) return Moved::Nothing;
  if (!(session.file && *session.file == order[at])) session.open_file(order[at]);
  return Moved::Selection;
}

// Gives the index in file_order(), the same numbering that go_to() takes and find() searches,
// found by comparing each entry in turn.
std::optional<std::size_t> FilesPane::position(const seltra::Session& session,
                                               const Spot& spot) const {
  if (!spot.file) return std::nullopt;
  const auto order = session.file_order();
  const auto it = std::find(order.begin(), order.end(), *spot.file);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin());
}

Answer FilesPane::find(seltra::Session& session, std::string_view text, std::size_t from,
                       Toward toward) {
  std::vector<std::string> texts;
  // Going through file_order() keeps each text at its file's index. A commit's file takes its
  // label from session.files, a working-tree entry from the list of its own side.
  for (const auto& ref : session.file_order()) {
    texts.push_back(ref.kind == seltra::FileRef::Kind::Commit
                        ? seltra::diff::label(session.files[ref.index])
                        : session.changes.of(ref.side)[ref.index].label);
  }
  const Matcher m(text);
  return over(std::move(texts), m).answer(from, toward);
}

// The session owns the choice of file and the list only mirrors it, so this has to run after
// session.file or the file order changes. A file not in the order leaves no row selected.
void FilesPane::sync(const seltra::Session& session) {
  if (!session.file) {
    list.select(std::nullopt);
    return;
  }
  list.select(position(session, Spot{std::nullopt, session.file, 0}));
}

}  // namespace tui
