#include "tui.hpp"

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <string_view>

#include "colours.hpp"
#include "graph.hpp"
#include "seltra/text.hpp"
#include "term/layout.hpp"
#include "term/utf8.hpp"

namespace tui {
namespace {

using term::Constraint;
using term::KeyCode;
using term::Line;
using term::Style;

constexpr std::uint16_t kPage = 16;
constexpr std::chrono::milliseconds kIdle{1500};
// While the History loads: the longest slice of loading between two looks
// at the terminal, how long the first frame may wait for its rows, how many
// it waits for (more than any History pane holds), and how often the count
// of rows on the status line is drawn again.
// In the History pane's bottom border while the walk stopped at its limit
// with more history beyond it; Down on the last row loads the next commits.
constexpr std::string_view kMoreBelow = " more below ";
constexpr std::chrono::milliseconds kSlice{8};
constexpr std::chrono::milliseconds kFirstFrame{100};
constexpr std::size_t kFirstRows = 256;
constexpr std::chrono::milliseconds kCountEvery{100};
constexpr const char* kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";

// What a key does while the prompt is closed.
enum class Action : std::uint8_t {
  Quit,
  Up,
  Down,
  PageUp,
  PageDown,
  FocusNext,
  FocusPrevious,
  Prompt,
  Reload,
  Stage,
  Suspend,
  First,
  Last,
  Details,
  Search,
  Next,
  Previous,
  Copy,
  Help,
  CommitOnTerminal,
  WideGraph,
};

struct Binding {
  KeyCode code;
  char32_t ch;  // for KeyCode::Char
  Action action;
};

// The key map. Keys match on their code alone (so Alt+q quits like q), except
// Ctrl+C and Ctrl+Z, the keys that look at a modifier; they are handled before
// the table. Ctrl+Z stops the program as it would without raw mode. Every key
// here is also listed in the help window (help.cpp).
constexpr Binding kKeyMap[] = {
    {KeyCode::Esc, 0, Action::Quit},
    {KeyCode::Char, U'q', Action::Quit},
    {KeyCode::Up, 0, Action::Up},
    {KeyCode::Char, U'k', Action::Up},
    {KeyCode::Down, 0, Action::Down},
    {KeyCode::Char, U'j', Action::Down},
    {KeyCode::PageUp, 0, Action::PageUp},
    {KeyCode::PageDown, 0, Action::PageDown},
    {KeyCode::Tab, 0, Action::FocusNext},
    {KeyCode::BackTab, 0, Action::FocusPrevious},
    {KeyCode::Char, U'c', Action::Prompt},
    {KeyCode::Char, U'r', Action::Reload},
    {KeyCode::Char, U's', Action::Stage},
    // Keys of our own, on keys that did nothing before.
    {KeyCode::Home, 0, Action::First},
    {KeyCode::Char, U'g', Action::First},
    {KeyCode::End, 0, Action::Last},
    {KeyCode::Char, U'G', Action::Last},
    {KeyCode::Char, U'i', Action::Details},
    {KeyCode::Char, U'/', Action::Search},
    {KeyCode::Char, U'n', Action::Next},
    {KeyCode::Char, U'N', Action::Previous},
    {KeyCode::Char, U'y', Action::Copy},
    {KeyCode::Char, U'?', Action::Help},
    {KeyCode::Char, U'C', Action::CommitOnTerminal},
    {KeyCode::Char, U'w', Action::WideGraph},
};

std::optional<Action> action_for(const term::Key& key) {
  if (key.code == KeyCode::Char && (key.mods & term::kCtrl)) {
    if (key.ch == U'c') return Action::Quit;
    if (key.ch == U'z') return Action::Suspend;
  }
  for (const auto& b : kKeyMap)
    if (b.code == key.code && (b.code != KeyCode::Char || b.ch == key.ch)) return b.action;
  return std::nullopt;
}

// Without colours the focused pane's border is bold instead.
term::Block pane(const char* title, bool focused, bool colours) {
  if (!colours) return term::Block{title, Style{}.with_bold(focused), Style{}};
  return term::Block{title, Style{}.with_fg(focused ? colour::kFocused : term::kDarkGrey), Style{}};
}

Line working_line(const seltra::Session& session, seltra::Side side) {
  const bool unstaged = side == seltra::Side::Unstaged;
  std::string text = "\u25cb  ";
  text += unstaged ? "Uncommitted changes" : "Staged for commit";
  text += " \u2014 " + std::to_string(session.changes.of(side).size()) + " files";
  return Line(std::move(text),
              Style{}.with_fg(unstaged ? colour::kUnstaged : colour::kStaged).with_bold());
}

// A prompt on the bottom line, `width` columns wide: its label, then as much
// of the end of `text` as fits with the cursor behind it, and a dark-grey
// "…" where the text is cut on the left. The label is ASCII.
std::vector<term::Span> prompt_spans(std::string_view label, std::string_view text,
                                     std::size_t width) {
  const std::size_t room = width > label.size() + 1 ? width - label.size() - 1 : 0;
  std::size_t start = term::fitting_tail(text, room);
  std::vector<term::Span> spans = {{std::string(label), Style{}.with_fg(colour::kPromptLabel)}};
  if (start > 0) {
    start = term::fitting_tail(text, room > 0 ? room - 1 : 0);
    spans.push_back({"\u2026", Style{}.with_fg(term::kDarkGrey)});
  }
  spans.push_back({std::string(text.substr(start)), Style{}});
  spans.push_back({"\u258c", Style{}.with_fg(term::kGrey)});
  return spans;
}

}  // namespace

void Tui::draw(term::Buffer& frame) {
  const Constraint rows[] = {Constraint::percentage(50), Constraint::min(3), Constraint::length(1)};
  const auto bands = term::split(frame.area(), term::Direction::Vertical, rows);
  const Constraint cols[] = {Constraint::percentage(35), Constraint::min(10)};
  const auto middle = term::split(bands[1], term::Direction::Horizontal, cols);
  draw_history(frame, bands[0]);
  draw_files(frame, middle[0]);
  draw_diff(frame, middle[1]);
  draw_bottom_line(frame, bands[2]);
  if (help) draw_help(frame);
}

// Working-tree rows, then commits; only the visible items are built, and
// only their texts are read when the History is still loading them.
void Tui::draw_history(term::Buffer& frame, term::Rect area) {
  const auto working = session.working_rows();
  pane("History", focus == Pane::History, colours).render(frame, area);
  if (!session.listing() && session.more_history() && area.width > 4 && area.height > 1) {
    const auto bottom = static_cast<std::uint16_t>(area.y + area.height - 1);
    frame.set_string(static_cast<std::uint16_t>(area.x + 2), bottom, kMoreBelow,
                     Style{}.with_fg(term::kDarkGrey), static_cast<std::uint16_t>(area.width - 4),
                     0);
  }
  const term::Rect inner = term::Block::inner(area);
  history_height_ = inner.height;
  term::render_list(
      frame, inner, working.size() + session.commits.size(),
      [&](std::size_t i) {
        if (i < working.size()) return working_line(session, working[i]);
        session.tell(i - working.size(), 1);
        const auto& commit = session.commits[i - working.size()];
        Line line = commit_line(commit, graph_form, inner.width);
        highlight_commit(line, commit, graph_cells(commit.row, graph_form, inner.width));
        return line;
      },
      history_list);
}

// The selected working-tree side's entries, or the commit's files.
void Tui::draw_files(term::Buffer& frame, term::Rect area) {
  pane("Files", focus == Pane::Files, colours).render(frame, area);
  const auto* selected = session.selection ? &*session.selection : nullptr;
  if (selected && selected->is_working()) {
    const auto side = selected->side;
    const auto& entries = session.changes.of(side);
    term::render_list(
        frame, term::Block::inner(area), entries.size(),
        [&](std::size_t i) {
          Line line = file_item(entries[i], side);
          highlight_file(line);
          return line;
        },
        file_list);
  } else {
    term::render_list(
        frame, term::Block::inner(area), session.files.size(),
        [&](std::size_t i) {
          Line line = file_item(session.files[i]);
          highlight_file(line);
          return line;
        },
        file_list);
  }
}

void Tui::draw_diff(term::Buffer& frame, term::Rect area) {
  pane("Diff", focus == Pane::Diff, colours).render(frame, area);
  const term::Rect inner = term::Block::inner(area);
  // The details block, if shown, then the file blocks.
  auto text = details_window(scroll, inner.height);
  const std::size_t above = details_height();
  if (text.size() < inner.height) {
    auto files =
        diff_window(session, scroll > above ? scroll - above : 0, inner.height - text.size());
    text.insert(text.end(), std::make_move_iterator(files.begin()),
                std::make_move_iterator(files.end()));
  }
  highlight_diff(text);
  term::render_paragraph(frame, inner, text, 0);
}

// The prompt, or the status message followed by the key line.
void Tui::draw_bottom_line(term::Buffer& frame, term::Rect area) {
  Line bottom;
  if (prompt) {
    bottom.spans = prompt_spans("commit: ", *prompt, area.width);
  } else if (search) {
    bottom.spans = prompt_spans("/", search->text, area.width);
    if (!note.empty()) bottom.spans.push_back({"   " + note, Style{}.with_fg(term::kDarkGrey)});
  } else if (note.empty() && session.message.empty() && session.listing()) {
    bottom.spans = {
        {"loading\u2026 " + std::to_string(session.commits.size()) + " commits", Style{}},
        {kKeyLine, Style{}.with_fg(term::kDarkGrey)}};
  } else {
    bottom.spans = {{note.empty() ? session.message : note, Style{}},
                    {kKeyLine, Style{}.with_fg(term::kDarkGrey)}};
  }
  if (!area.empty()) frame.set_line(area.x, area.y, bottom, area.width);
}

void Tui::sync() {
  if (!session.selection) {
    history_list.select(std::nullopt);
  } else {
    history_list.select(session.row_of(*session.selection));
  }
  if (!session.file) {
    file_list.select(std::nullopt);
    return;
  }
  const auto order = session.file_order();
  auto it = std::find(order.begin(), order.end(), *session.file);
  file_list.select(it == order.end() ? std::nullopt
                                     : std::optional<std::size_t>(it - order.begin()));
}

bool Tui::stage() {
  if (!session.file || session.file->kind != seltra::FileRef::Kind::Working) return false;
  session.stage(session.file->side, session.file->index);
  follow_diff();
  sync();
  return true;
}

void Tui::follow_diff() {
  scroll = header();
  follows_ = true;
}

bool Tui::on_last_row() const {
  const std::size_t rows = session.rows();
  return rows > 0 && session.selection && session.row_of(*session.selection) == rows - 1;
}

void Tui::more_rows() {
  if (!session.more_history()) return;
  const std::size_t before = session.commits.size();
  session.load_more();
  while (session.listing() && session.commits.size() == before) session.load_step(slice_commits);
}

void Tui::move(seltra::Direction direction) {
  const bool up = direction == seltra::Direction::Up;
  switch (focus) {
    case Pane::History:
      follow_first = false;
      if (!up && on_last_row()) more_rows();
      session.step(up ? seltra::Direction::Up : seltra::Direction::Down);
      follow_diff();
      break;
    case Pane::Files:
      session.step_file(up ? seltra::Direction::Up : seltra::Direction::Down);
      follow_diff();
      break;
    case Pane::Diff:
      follows_ = false;
      if (up)
        scroll = scroll == 0 ? 0 : static_cast<std::uint16_t>(scroll - 1);
      else
        scroll = scroll == 65535 ? 65535 : static_cast<std::uint16_t>(scroll + 1);
      break;
  }
  sync();
}

void Tui::jump(End end) {
  const bool last = end == End::Last;
  switch (focus) {
    case Pane::History: {
      follow_first = false;
      if (last && on_last_row()) more_rows();
      const std::size_t rows = session.rows();
      if (rows == 0) return;
      const auto target = session.selection_at(last ? rows - 1 : 0);
      if (target && !(session.selection && *session.selection == *target)) session.select(*target);
      follow_diff();
      break;
    }
    case Pane::Files: {
      const auto order = session.file_order();
      if (order.empty()) return;
      const auto& target = last ? order.back() : order.front();
      if (!(session.file && *session.file == target)) session.open_file(target);
      follow_diff();
      break;
    }
    case Pane::Diff: {
      follows_ = false;
      const std::size_t height = details_height() + diff_height(session);
      scroll = last && height > 0
                   ? static_cast<std::uint16_t>(std::min<std::size_t>(height - 1, 65535))
                   : 0;
      break;
    }
  }
  sync();
}

void Tui::copy_id() {
  if (!session.selection || session.selection->is_working()) return;
  if (session.selection->index >= session.commits.size()) return;
  std::string id = session.commits[session.selection->index].id.hex();
  note = "copied " + id;
  clipboard = std::move(id);
}

Tui::After Tui::handle_key(const term::Key& key) {
  note.clear();
  if (help) {
    help = false;  // and nothing else, whatever the key
    return After::Continue;
  }
  if (prompt) return handle_prompt_key(key);
  if (search) return handle_search_key(key);
  const auto action = action_for(key);
  if (!action) return After::Continue;
  switch (*action) {
    case Action::Quit:
      return After::Quit;
    case Action::Suspend:
      return After::Suspend;
    case Action::Up:
      move(seltra::Direction::Up);
      break;
    case Action::Down:
      move(seltra::Direction::Down);
      break;
    case Action::PageUp:
      follows_ = false;
      scroll = scroll < kPage ? 0 : static_cast<std::uint16_t>(scroll - kPage);
      break;
    case Action::PageDown:
      follows_ = false;
      scroll = scroll > 65535 - kPage ? 65535 : static_cast<std::uint16_t>(scroll + kPage);
      break;
    case Action::FocusNext:
      focus = focus == Pane::History ? Pane::Files
              : focus == Pane::Files ? Pane::Diff
                                     : Pane::History;
      break;
    case Action::FocusPrevious:
      focus = focus == Pane::History ? Pane::Diff
              : focus == Pane::Diff  ? Pane::Files
                                     : Pane::History;
      break;
    case Action::Prompt:
      prompt = std::move(refused).value_or(std::string());
      refused.reset();
      break;
    case Action::Reload: {
      // While an action runs the reload is refused ("busy"), and the
      // selection stays.
      if (session.busy()) {
        session.start_reload();
        break;
      }
      history_index_.clear();
      session.start_reload();
      loads_seen_ = session.history_loads();
      // The first row is selected as soon as there is one, and again while
      // the rows come in, until the user moves.
      follow_first = true;
      first_rows();
      if (!session.selection) session.step(seltra::Direction::Down);
      sync();
      break;
    }
    case Action::Stage:
      // In the background the terminal is set again when git has ended.
      return stage() && !session.busy() ? After::Rewrite : After::Continue;
    case Action::First:
      jump(End::First);
      break;
    case Action::Last:
      jump(End::Last);
      break;
    case Action::Details:
      toggle_details();
      break;
    case Action::Search:
      open_search();
      break;
    case Action::Next:
      search_again(Toward::Next);
      break;
    case Action::Previous:
      search_again(Toward::Previous);
      break;
    case Action::Copy:
      copy_id();
      break;
    case Action::Help:
      help = true;
      break;
    case Action::CommitOnTerminal:
      return After::Handover;
    case Action::WideGraph:
      graph_form = graph_form == GraphForm::Cut ? GraphForm::Wide : GraphForm::Cut;
      break;
  }
  return After::Continue;
}

// The terminal goes back to the state it had before the program (main
// screen, cooked mode, no hooks of ours, so Ctrl+Z stops the job as usual)
// while git and its editor use it; then full-screen mode comes back whole.
std::error_code Tui::commit_on_terminal(term::Terminal& terminal) {
  if (auto ec = terminal.restore()) return ec;
  session.commit_on_terminal();
  if (auto ec = terminal.init()) return ec;
  sync();
  return {};
}

Tui::After Tui::handle_prompt_key(const term::Key& key) {
  switch (key.code) {
    case KeyCode::Backspace:
      prompt->resize(term::utf8::last_start(*prompt));
      break;
    case KeyCode::Esc:
      prompt.reset();
      break;
    case KeyCode::Enter: {
      std::string message = std::move(*prompt);
      prompt.reset();
      if (seltra::text::trim(message).empty()) break;
      // A commit made moves HEAD; one refused leaves it where it was.
      const auto head = session.head;
      const bool busy = session.busy();
      session.commit(message);
      sync();
      if (!busy && session.busy()) {
        // It runs in the background; the outcome is known when it ends.
        committing_ = Committing{std::move(message), head};
        return After::Continue;
      }
      if (session.head == head) refused = std::move(message);
      return After::Rewrite;
    }
    case KeyCode::Char:
      term::utf8::append(*prompt, key.ch);
      break;
    default:
      break;
  }
  return After::Continue;
}

bool Tui::load_slice() {
  const std::size_t before = session.commits.size();
  const bool was_listing = session.listing();
  // A commit's reload selects the commit that was selected again when its
  // row comes, or lets its files go when it never does.
  const auto selected = session.selection;
  const auto opened = session.file;
  const auto start = std::chrono::steady_clock::now();
  do {
    session.load_step(slice_commits);
    if (after_step) after_step();
  } while (session.loading() && std::chrono::steady_clock::now() - start < kSlice);
  bool changed = was_listing != session.listing();
  if (session.selection != selected || session.file != opened) {
    if (follows_) scroll = header();
    sync();
    changed = true;
  }
  // Rows that fall inside the History pane.
  if (session.commits.size() != before &&
      session.working_rows().size() + before < history_list.offset + history_height_)
    changed = true;
  return keep_first() || changed;
}

bool Tui::keep_first() {
  if (!follow_first) return false;
  bool changed = false;
  const auto first = session.selection_at(0);
  if (first && session.selection != first) {
    session.select(*first);
    if (follows_) scroll = header();
    sync();
    changed = true;
  }
  // Followed until both the History and the status of the load are in: the
  // working-tree rows may come after the first commits.
  if (!session.loading() && !session.reading_status()) follow_first = false;
  return changed;
}

bool Tui::took_reload() {
  if (session.history_loads() == loads_seen_) return false;
  loads_seen_ = session.history_loads();
  // Not the first row: after a commit the selection stays where it was, and
  // after a branch change or an outside commit nothing is selected.
  follow_first = false;
  history_index_.clear();
  first_rows();
  if (follows_) scroll = header();
  sync();
  return true;
}

void Tui::first_rows() {
  using Clock = std::chrono::steady_clock;
  const Clock::time_point until = Clock::now() + kFirstFrame;
  std::vector<pollfd> fds;
  while (Clock::now() < until) {
    // The working-tree rows stand above the commits: the status read in
    // the background is waited for too, within the same time. (No action
    // runs here: r is refused meanwhile, and a reload of the Session's own
    // starts once its action has ended; the loop takes in an action's end.)
    if (!session.busy() && session.advance() != seltra::Session::Arrived::Nothing) {
      if (follows_) scroll = header();
      sync();
      keep_first();
    }
    if (session.listing() && session.commits.size() < kFirstRows) {
      load_slice();
      continue;
    }
    if (!session.reading_status() || session.busy()) break;
    fds.clear();
    const int at_most = session.watch(fds);
    auto wait = std::chrono::ceil<std::chrono::milliseconds>(until - Clock::now()).count();
    if (at_most >= 0) wait = std::min<decltype(wait)>(wait, at_most);
    ::poll(fds.data(), fds.size(), static_cast<int>(std::max<decltype(wait)>(wait, 0)));
  }
}

std::error_code Tui::run(term::Terminal& terminal) {
  using Clock = std::chrono::steady_clock;
  loads_seen_ = session.history_loads();
  first_rows();
  bool dirty = true;
  auto drawn = Clock::now();
  Clock::time_point idle_until = Clock::now() + kIdle;
  std::vector<pollfd> fds;
  for (;;) {
    if (dirty) {
      if (auto ec = terminal.draw([this](term::Buffer& frame) { draw(frame); })) return ec;
      dirty = false;
      drawn = Clock::now();
    }
    // One wait for the terminal and every git child of the Session; no
    // waiting while the History still loads in slices.
    fds.clear();
    const int at_most = session.watch(fds);
    const bool loading = session.loading();
    const Clock::time_point now = Clock::now();
    auto timeout =
        loading ? std::chrono::milliseconds{0}
                : std::chrono::ceil<std::chrono::milliseconds>(std::max(idle_until, now) - now);
    if (at_most >= 0) timeout = std::min(timeout, std::chrono::milliseconds(at_most));
    std::optional<term::Event> event;
    if (auto ec = terminal.wait(timeout, event, fds)) return ec;
    if (event) {
      // Any event restarts the idle time, also one that is then dropped.
      idle_until = Clock::now() + kIdle;
      dirty = true;
      if (event->type == term::Event::Type::Key && event->key.kind == term::KeyKind::Press) {
        switch (handle_key(event->key)) {
          case After::Quit:
            // Git that still runs is left to finish: a commit or an index
            // write is never cut off half way.
            return {};
          case After::Suspend:
            terminal.suspend();
            break;
          case After::Rewrite:
            if (auto ec = terminal.reassert()) return ec;
            break;
          case After::Handover:
            // Not while an action runs: the refusal says "busy".
            if (session.busy()) {
              session.commit_on_terminal();
              break;
            }
            if (auto ec = commit_on_terminal(terminal)) return ec;
            took_reload();
            break;
          case After::Continue:
            break;
        }
      }
    }
    switch (session.advance()) {
      case seltra::Session::Arrived::Nothing:
        break;
      case seltra::Session::Arrived::ActionEnded:
        if (committing_ && !session.busy()) {
          if (session.head == committing_->head) refused = std::move(committing_->message);
          committing_.reset();
        }
        [[fallthrough]];
      case seltra::Session::Arrived::Changed:
        if (follows_) scroll = header();
        sync();
        keep_first();
        took_reload();
        dirty = true;
        break;
    }
    if (!event && loading) {
      // The count on the status line moves at most every kCountEvery.
      dirty = load_slice() || dirty || (session.listing() && Clock::now() - drawn >= kCountEvery);
    } else if (!event && Clock::now() >= idle_until) {
      // The selected file's block stays where it was in the Diff pane when
      // the blocks above it change.
      const int before = header();
      session.poll();
      if (session.file)
        scroll = static_cast<std::uint16_t>(std::clamp(scroll + header() - before, 0, 65535));
      sync();
      took_reload();
      dirty = true;
      idle_until = Clock::now() + kIdle;
    }
    if (clipboard) {
      const std::string text = std::move(*clipboard);
      clipboard.reset();
      if (auto ec = terminal.copy(text)) return ec;
    }
  }
}

}  // namespace tui
