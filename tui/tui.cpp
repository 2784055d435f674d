#include "tui.hpp"

#include <algorithm>

#include "colours.hpp"
#include "seltra/text.hpp"
#include "term/layout.hpp"

namespace tui {
namespace {

using term::Constraint;
using term::Line;
using term::Style;

constexpr const char* kKeyLine =
    "   tab panes \u00b7 s stage \u00b7 c commit \u00b7 r reload \u00b7 q quit";
// The key line where the keys on parts of a file act: the Diff pane on a
// working-tree diff.
constexpr const char* kDiffKeyLine =
    "   u hunk \u00b7 1 line \u00b7 v mark \u00b7 d discard \u00b7 "
    "U bring back \u00b7 a all \u00b7 tab panes";

Pane next(Pane p) {
  return p == Pane::History ? Pane::Files : p == Pane::Files ? Pane::Diff : Pane::History;
}
// Whether an action moves the focused pane's selection.
bool moves(Action action) {
  switch (action) {
    case Action::Up:
    case Action::Down:
    case Action::First:
    case Action::Last:
    case Action::PageForward:
    case Action::PageBack:
    case Action::HalfPageDown:
    case Action::HalfPageUp:
    case Action::Head:
      return true;
    default:
      return false;
  }
}

Pane previous(Pane p) {
  return p == Pane::History ? Pane::Diff : p == Pane::Diff ? Pane::Files : Pane::History;
}

// The paths, as the status line names them.
std::string joined(const std::vector<std::string>& paths) {
  std::string out;
  for (const std::string& path : paths) {
    if (!out.empty()) out += ", ";
    out += path;
  }
  return out;
}

std::size_t line_count(const std::string& text) {
  return text.empty() ? 0
                      : static_cast<std::size_t>(std::count(text.begin(), text.end(), '\n')) + 1;
}

// A count with its thousands apart: "120 000".
std::string grouped(std::size_t n) {
  const std::string digits = std::to_string(n);
  std::string out;
  for (std::size_t i = 0; i < digits.size(); ++i) {
    if (i > 0 && (digits.size() - i) % 3 == 0) out += ' ';
    out += digits[i];
  }
  return out;
}

}  // namespace

term::Block pane_block(const char* title, const Look& look) {
  if (!look.colours) return term::Block{title, Style{}.with_bold(look.focused), Style{}};
  return term::Block{title, Style{}.with_fg(look.focused ? colour::kFocused : term::kDarkGrey),
                     Style{}};
}

PaneView& Tui::pane(Pane p) {
  switch (p) {
    case Pane::History:
      return history;
    case Pane::Files:
      return files;
    case Pane::Diff:
      break;
  }
  return diff;
}

void Tui::draw(term::Buffer& frame) {
  const Constraint rows[] = {Constraint::percentage(50), Constraint::min(3), Constraint::length(1)};
  const auto bands = term::split(frame.area(), term::Direction::Vertical, rows);
  const Constraint cols[] = {Constraint::percentage(35), Constraint::min(10)};
  const auto middle = term::split(bands[1], term::Direction::Horizontal, cols);
  const Matcher matches(search.pattern());
  const std::pair<Pane, term::Rect> areas[] = {
      {Pane::History, bands[0]}, {Pane::Files, middle[0]}, {Pane::Diff, middle[1]}};
  for (const auto& [p, area] : areas) {
    const bool focused = p == focus;
    pane(p).draw(session, frame, area, Look{focused, colours, focused ? &matches : nullptr});
  }
  draw_bottom_line(frame, bands[2]);
  // The references and the stash windows leave the bottom line in sight:
  // their actions' outcomes and questions are told there.
  if (showing(WindowId::Refs) || showing(WindowId::Stashes)) {
    term::Rect above = frame.area();
    above.height = static_cast<std::uint16_t>(above.height - bands[2].height);
    window->draw(frame, above);
  } else if (window) {
    window->draw(frame);
  }
}

// The prompt, or the status message followed by the key line.
void Tui::draw_bottom_line(term::Buffer& frame, term::Rect area) {
  Line bottom;
  if (asking) {
    bottom.spans = prompt_spans(asking->label, asking->text, area.width);
  } else if (prompt.text) {
    bottom.spans = prompt_spans("commit: ", *prompt.text, area.width);
  } else if (search.typing) {
    bottom.spans = prompt_spans("/", search.typing->text, area.width);
    for (const std::string& said : {waiting_ ? progress() : note, matched})
      if (!said.empty()) bottom.spans.push_back({"   " + said, Style{}.with_fg(term::kDarkGrey)});
  } else if (question) {
    bottom.spans = {{question->text, Style{}}};
  } else if (waiting_) {
    bottom.spans = {{progress(), Style{}}, {key_line(), Style{}.with_fg(term::kDarkGrey)}};
  } else if (note.empty() && session.message.empty() && session.listing()) {
    // A limited view lists its rows once a slice is walked: the count is of
    // the commits looked through.
    const std::string count =
        session.paths.empty()
            ? "loading\u2026 " + std::to_string(session.commits.size()) + " commits"
            : "searching history for " + joined(session.paths.list()) + "\u2026 " +
                  grouped(session.walked()) + " commits";
    bottom.spans = {{count, Style{}}, {key_line(), Style{}.with_fg(term::kDarkGrey)}};
  } else if (!note.empty()) {
    bottom.spans = {{note, Style{}}, {key_line(), Style{}.with_fg(term::kDarkGrey)}};
  } else {
    // A failure of several lines (a hook's words): its first, and where
    // the rest is.
    const std::string& message = session.message;
    const std::size_t lines = line_count(message);
    bottom.spans = {{message.substr(0, message.find('\n')), Style{}}};
    if (lines > 1)
      bottom.spans.push_back(
          {" (o: all " + std::to_string(lines) + " lines)", Style{}.with_fg(term::kDarkGrey)});
    bottom.spans.push_back({key_line(), Style{}.with_fg(term::kDarkGrey)});
  }
  if (!matched.empty() && !prompt.text && !search.typing && !waiting_)
    bottom.spans.insert(bottom.spans.end() - 1,
                        {"   " + matched, Style{}.with_fg(term::kDarkGrey)});
  if (!area.empty()) frame.set_line(area.x, area.y, bottom, area.width);
}

const char* Tui::key_line() const {
  const bool working = session.selection && session.selection->is_working();
  return working && focus == Pane::Diff ? kDiffKeyLine : kKeyLine;
}

void Tui::sync() {
  history.sync(session);
  files.sync(session);
}

void Tui::after(Moved moved) {
  if (moved == Moved::Nothing) return;
  if (moved == Moved::Selection) diff.follow(session);
  sync();
}

std::string Tui::progress() {
  // Searching on: the commits looked through.
  if (waiting_ && waiting_->on && (session.listing() || session.more_history()))
    return "searching\u2026 " + grouped(std::max(session.walked(), session.commits.size())) +
           " commits";
  const auto [done, of] = pane(waiting_ ? waiting_->pane : focus).search_progress(session);
  return "searching\u2026 " + std::to_string(done) + " of " + std::to_string(of);
}

Spot Tui::spot() const {
  return Spot{session.selection, session.file, diff.scroll};
}

bool Tui::stage() {
  if (!session.file || session.file->kind != seltra::FileRef::Kind::Working) return false;
  session.stage(session.file->side, session.file->index);
  after(Moved::Selection);
  return true;
}

void Tui::go_to_head() {
  if (!session.head) {
    note = "HEAD names no commit";
    return;
  }
  history.follow_first = false;
  focus = Pane::History;
  session.go_to(*session.head, "HEAD");
  after(Moved::Selection);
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
  // The count stays while the search prompt is open: Enter keeps it.
  if (!search.typing) matched.clear();
  if (waiting_ && waiting_->on && !search.typing && !window && !prompt.text) {
    // A search going on into history not loaded yet answers keys; Esc stops
    // it where it is (and does not quit), a move in the History drops it.
    if (key.code == term::KeyCode::Esc) {
      waiting_.reset();
      note = "search stopped";
      return After::Continue;
    }
  } else if (!search.typing) {
    // A search still reading rows for n, N or a kept text gives way to any
    // key; one still typed goes on with the prompt's keys.
    waiting_.reset();
  }
  // A window's question or name takes the keys before the window.
  if (question) return handle_question_key(key);
  if (asking) return handle_asking_key(key);
  if (window) return handle_window_key(key);
  if (prompt.text) return handle_prompt_key(key);
  if (search.typing) return handle_search_key(key);
  // Esc drops a mark before it quits.
  if (key.code == term::KeyCode::Esc && diff.mark) {
    diff.mark.reset();
    return After::Continue;
  }
  const auto action = action_for(key);
  return action ? act(*action) : After::Continue;
}

Tui::After Tui::act(Action action) {
  if (focus == Pane::History && moves(action)) waiting_.reset();
  switch (action) {
    case Action::Quit:
      return After::Quit;
    case Action::Suspend:
      return After::Suspend;
    case Action::Up:
      after(focused().move(session, seltra::Direction::Up));
      break;
    case Action::Down:
      after(focused().move(session, seltra::Direction::Down));
      break;
    case Action::PageUp:
      diff.page(seltra::Direction::Up);
      break;
    case Action::PageDown:
      diff.page(seltra::Direction::Down);
      break;
    case Action::PageForward:
      after(focused().page_by(session, seltra::Direction::Down, Paging::Page));
      break;
    case Action::PageBack:
      after(focused().page_by(session, seltra::Direction::Up, Paging::Page));
      break;
    case Action::HalfPageDown:
      after(focused().page_by(session, seltra::Direction::Down, Paging::HalfPage));
      break;
    case Action::HalfPageUp:
      after(focused().page_by(session, seltra::Direction::Up, Paging::HalfPage));
      break;
    case Action::FocusNext:
      focus = next(focus);
      break;
    case Action::FocusPrevious:
      focus = previous(focus);
      break;
    case Action::Prompt:
      prompt.open();
      break;
    case Action::Reload:
      // While an action runs the reload is refused ("busy"), and the
      // selection stays.
      if (session.busy()) {
        session.reload();
        break;
      }
      // It starts once this key's frame is out (run_asked).
      reload_asked_ = true;
      note = "loading\u2026";
      break;
    case Action::Stage:
      // In the background the terminal is set again when git has ended.
      return stage() && !session.busy() ? After::Rewrite : After::Continue;
    case Action::First:
      after(focused().jump(session, End::First));
      break;
    case Action::Last:
      after(focused().jump(session, End::Last));
      break;
    case Action::Details:
      diff.toggle_details(session);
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
      window = help_window();
      break;
    case Action::Words: {
      // The failure on the status line when it has more lines than shown,
      // else all that git said when the last action ended.
      const std::string& text =
          line_count(session.message) > 1 || session.said.empty() ? session.message : session.said;
      if (text.empty()) {
        note = "git has said nothing yet";
        break;
      }
      window = words_window(text);
      break;
    }
    case Action::CommitOnTerminal:
      return After::Handover;
    case Action::WideGraph:
      history.graph_form = history.graph_form == GraphForm::Cut ? GraphForm::Wide : GraphForm::Cut;
      break;
    case Action::Head:
      go_to_head();
      break;
    case Action::References:
      open_references();
      break;
    case Action::Stashes:
      open_stashes();
      break;
    case Action::StageHunk:
      stage_part(false);
      break;
    case Action::StageLine:
      stage_part(true);
      break;
    case Action::Mark:
      toggle_mark();
      break;
    case Action::StageAll:
      stage_all();
      break;
    case Action::Discard:
      discard();
      break;
    case Action::BringBack:
      bring_back();
      break;
    case Action::StashPush:
      ask_stash_message();
      break;
  }
  return After::Continue;
}

Tui::After Tui::handle_window_key(const term::Key& key) {
  const Window::Outcome outcome = window->key(key);
  if (outcome == Window::Outcome::Taken) return After::Continue;
  if (outcome == Window::Outcome::Closed) {
    window.reset();
    return After::Continue;
  }
  switch (window->id()) {
    case WindowId::Help:
      window.reset();  // any other key closes it, and does nothing else
      break;
    case WindowId::Words:
      break;  // it closes on Esc or q only, so that keys read on can't act behind it
    case WindowId::Refs:
      refs_key(outcome, key);
      break;
    case WindowId::Stashes:
      stashes_key(outcome, key);
      break;
  }
  return After::Continue;
}

Tui::After Tui::handle_prompt_key(const term::Key& key) {
  switch (edit(*prompt.text, key)) {
    case Edit::Nothing:
    case Edit::Changed:
      break;
    case Edit::Esc:
      prompt.text.reset();
      break;
    case Edit::Enter: {
      std::string message = std::move(*prompt.text);
      prompt.text.reset();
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
      if (session.head == head) prompt.refused = std::move(message);
      return After::Rewrite;
    }
  }
  return After::Continue;
}

}  // namespace tui
