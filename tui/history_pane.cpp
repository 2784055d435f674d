// The History pane: the working-tree rows, then the commits.

#include <algorithm>
#include <string>
#include <string_view>
#include <utility>

#include "colours.hpp"
#include "graph.hpp"
#include "panes.hpp"

namespace tui {
namespace {

using term::Line;
using term::Style;

// In the pane's bottom border while the walk stopped at its limit with more
// history beyond it; Down on the last row loads the next commits.
constexpr std::string_view kMoreBelow = " more below ";

Line working_line(const seltra::Session& session, seltra::Side side) {
  const bool unstaged = side == seltra::Side::Unstaged;
  std::string text = "\u25cb  ";
  text += unstaged ? "Uncommitted changes" : "Staged for commit";
  text += " \u2014 " + std::to_string(session.changes.of(side).size()) + " files";
  return Line(std::move(text),
              Style{}.with_fg(unstaged ? colour::kUnstaged : colour::kStaged).with_bold());
}

// Matches in a History row: in the labels and the summary, and the id's
// digits when the id begins with the text. `graph` is the number of the
// line's graph cells.
void highlight_commit(Line& line, const seltra::history::Commit& commit, std::size_t graph,
                      const Matcher& m) {
  if (m.empty() || line.spans.size() < 2) return;
  std::size_t from = 0;
  for (std::size_t i = 0; i <= graph && i < line.spans.size(); ++i)
    from += line.spans[i].text.size();
  const std::size_t id_span = from + [&] {
    std::size_t n = 0;
    for (std::size_t i = graph + 1; i + 1 < line.spans.size(); ++i) n += line.spans[i].text.size();
    return n;
  }();
  highlight(line, m, from, id_span);
  if (m.hex() && commit.id.hex().starts_with(fold(m.needle()))) {
    const std::size_t digits = std::min<std::size_t>(m.needle().size(), 8);
    mark(line, id_span + 2, id_span + 2 + digits);  // after the two spaces
  }
}

}  // namespace

// Only the visible items are built. Rows listed from the commit-graph get
// their texts from the loop, which tells the rows a frame shows before it
// draws (rows_to_show()); drawing reads nothing.
void HistoryPane::draw(const seltra::Session& session, term::Buffer& frame, term::Rect area,
                       const Look& look) {
  const auto working = session.working_rows();
  pane_block("History", look).render(frame, area);
  if (!session.listing() && session.more_history() && area.width > 4 && area.height > 1) {
    const auto bottom = static_cast<std::uint16_t>(area.y + area.height - 1);
    frame.set_string(static_cast<std::uint16_t>(area.x + 2), bottom, kMoreBelow,
                     Style{}.with_fg(term::kDarkGrey), static_cast<std::uint16_t>(area.width - 4),
                     0);
  }
  const term::Rect inner = term::Block::inner(area);
  height_ = inner.height;
  std::optional<Head> head;
  if (session.head) head = Head{*session.head, session.branches.current};
  drawn_ = true;
  term::render_list(
      frame, inner, working.size() + session.commits.size(),
      [&](std::size_t i) {
        if (i < working.size()) return working_line(session, working[i]);
        const auto& commit = session.commits[i - working.size()];
        Line line = commit_line(commit, graph_form, inner.width, head ? &*head : nullptr);
        if (look.matches)
          highlight_commit(line, commit, graph_cells(commit.row, graph_form, inner.width),
                           *look.matches);
        return line;
      },
      list);
}

std::pair<std::size_t, std::size_t> HistoryPane::rows_to_show() const {
  // Before the first frame, a guess at the pane's height; a frame that then
  // shows other rows has them told and is drawn again.
  constexpr std::size_t kGuess = 64;
  const std::size_t height = drawn_ ? height_ : kGuess;
  std::size_t first = list.offset;
  if (list.selected) {
    // As the list moves when it is drawn, to keep the selection in view.
    if (*list.selected < first) first = *list.selected;
    if (height > 0 && *list.selected >= first + height) first = *list.selected - height + 1;
  }
  return {first, height};
}

bool HistoryPane::on_last_row(const seltra::Session& session) {
  const std::size_t rows = session.rows();
  return rows > 0 && session.selection && session.row_of(*session.selection) == rows - 1;
}

bool HistoryPane::reach(seltra::Session& session, Reach goal) {
  if (!session.listing() && !session.more_history()) return false;
  reach_ = goal;
  reach_rows_ = session.rows();
  load_on(session);
  return true;
}

bool HistoryPane::wants_more(const seltra::Session& session) const {
  if (session.listing() || !session.more_history()) return false;
  return reach_ || session.rows() < std::max<std::size_t>(height_, 1);
}

void HistoryPane::load_on(seltra::Session& session) {
  const std::size_t rows = session.rows();
  if (reach_ == Reach::Next && rows > reach_rows_) {
    // The row after the one that was last, unless the user left that.
    reach_.reset();
    const auto next = session.selection_at(reach_rows_);
    if (next && reach_rows_ > 0 && session.selection &&
        session.row_of(*session.selection) == reach_rows_ - 1)
      session.select(*next);
    return;
  }
  if (session.listing()) return;
  if (wants_more(session)) {
    session.load_more();
    return;
  }
  if (!reach_ || session.more_history()) return;
  // The history ended: End selects its last row; Down found none.
  if (std::exchange(reach_, std::nullopt) == Reach::Last && rows > 0) {
    const auto last = session.selection_at(rows - 1);
    if (last && !(session.selection && *session.selection == *last)) session.select(*last);
  }
}

Moved HistoryPane::move(seltra::Session& session, seltra::Direction direction) {
  follow_first = false;
  reach_.reset();
  // On the last row the next one comes when the walk has gone on to it.
  const bool down = direction == seltra::Direction::Down;
  if (!down || !on_last_row(session) || !reach(session, Reach::Next)) session.step(direction);
  return Moved::Selection;
}

Moved HistoryPane::jump(seltra::Session& session, End end) {
  const bool last = end == End::Last;
  follow_first = false;
  reach_.reset();
  // On the last row the History is loaded to its end, and its last row
  // selected then.
  if (last && on_last_row(session) && reach(session, Reach::Last)) return Moved::Selection;
  const std::size_t rows = session.rows();
  if (rows == 0) return Moved::Nothing;
  const auto target = session.selection_at(last ? rows - 1 : 0);
  if (target && !(session.selection && *session.selection == *target)) session.select(*target);
  return Moved::Selection;
}

Moved HistoryPane::page_by(seltra::Session& session, seltra::Direction direction, Paging paging) {
  follow_first = false;
  reach_.reset();
  const std::size_t rows = session.rows();
  if (rows == 0) return Moved::Nothing;
  // From the last row down as Down goes: on to the next row once it comes.
  if (direction == seltra::Direction::Down && on_last_row(session) && reach(session, Reach::Next))
    return Moved::Selection;
  const auto at = session.selection ? session.row_of(*session.selection) : std::nullopt;
  const ListPage to = page_list(at, rows, list.offset, height_, direction, paging);
  const auto target = session.selection_at(to.selected);
  if (target && !(session.selection && *session.selection == *target)) session.select(*target);
  list.offset = to.offset;
  return Moved::Selection;
}

Moved HistoryPane::go_to(seltra::Session& session, std::size_t at) {
  const auto target = seltra::Selection::commit(at);
  if (!(session.selection && *session.selection == target)) session.select(target);
  return Moved::Selection;
}

std::optional<std::size_t> HistoryPane::position(const seltra::Session& session,
                                                 const Spot& spot) const {
  (void)session;
  if (!spot.selection || spot.selection->is_working()) return std::nullopt;
  return spot.selection->index;
}

Answer HistoryPane::find(seltra::Session& session, std::string_view text, std::size_t from,
                         Toward toward) {
  return search_.find(session, text, from, toward);
}

void HistoryPane::search_slice(seltra::Session& session,
                               std::chrono::steady_clock::duration budget) {
  search_.grow(session, budget);
}

std::pair<std::size_t, std::size_t> HistoryPane::search_progress(
    const seltra::Session& session) const {
  return {search_.indexed(), session.commits.size()};
}

void HistoryPane::sync(const seltra::Session& session) {
  if (!session.selection) {
    list.select(std::nullopt);
  } else {
    list.select(session.row_of(*session.selection));
  }
}

}  // namespace tui
