// The event loop: one wait for the terminal and every git child of the
// Session, the History's loading in slices between events, and the idle
// poll.

#include <poll.h>

#include <algorithm>
#include <chrono>
#include <vector>

#include "tui.hpp"

namespace tui {
namespace {

constexpr std::chrono::milliseconds kIdle{1500};
// While the History loads: the longest slice of loading between two looks
// at the terminal, how long the first frame may wait for its rows, how many
// it waits for (more than any History pane holds), and how often the count
// of rows on the status line is drawn again.
constexpr std::chrono::milliseconds kSlice{8};
constexpr std::chrono::milliseconds kFirstFrame{100};
constexpr std::size_t kFirstRows = 256;
constexpr std::chrono::milliseconds kCountEvery{100};
// While keys come faster than frames can follow (a key held down, a long
// text typed), they are taken in without a frame between them for at most
// this long.
constexpr std::chrono::milliseconds kFrameEvery{30};

}  // namespace

// The terminal goes back to the state it had before the program (main
// screen, cooked mode, no hooks of ours, so Ctrl+Z stops the job as usual)
// while git and its editor use it; then full-screen mode comes back whole,
// at once after a commit made, and after a key when git refused with words
// on the screen, which a user at a shell would have read.
std::error_code Tui::commit_on_terminal(term::Terminal& terminal) {
  if (auto ec = terminal.restore()) return ec;
  if (session.commit_on_terminal()) {
    if (auto ec = terminal.pause("press any key to return")) return ec;
  }
  if (auto ec = terminal.init()) return ec;
  sync();
  return {};
}

bool Tui::load_slice() {
  const std::size_t before = session.commits.size();
  const bool was_listing = session.listing();
  // A commit's reload selects the commit that was selected again when its
  // row comes, or lets its files go when it never does.
  const auto selected = session.selection;
  const auto opened = session.file;
  const auto start = std::chrono::steady_clock::now();
  history.load_on(session);
  do {
    session.load_step(history.slice_commits);
    history.load_on(session);
    if (after_step) after_step();
  } while (session.loading() && std::chrono::steady_clock::now() - start < kSlice &&
           !input_waiting());
  bool changed = was_listing != session.listing();
  if (session.selection != selected || session.file != opened) {
    diff.track(session);
    sync();
    changed = true;
  }
  // Rows that fall inside the History pane.
  if (session.commits.size() != before && history.shows(session.working_rows().size() + before))
    changed = true;
  return keep_first() || changed;
}

bool Tui::keep_first() {
  if (!history.follow_first) return false;
  bool changed = false;
  const auto first = session.selection_at(0);
  if (first && session.selection != first) {
    session.select(*first);
    diff.track(session);
    sync();
    changed = true;
  }
  // Followed until both the History and the status of the load are in: the
  // working-tree rows may come after the first commits.
  if (!session.loading() && !session.reading_status()) history.follow_first = false;
  return changed;
}

bool Tui::took_reload() {
  if (session.history_loads() == loads_seen_) return false;
  loads_seen_ = session.history_loads();
  // Not the first row: after a commit the selection stays where it was, and
  // after a branch change or an outside commit nothing is selected.
  history.follow_first = false;
  history.restart();
  waiting_.reset();
  hold_frame();
  diff.track(session);
  sync();
  return true;
}

void Tui::run_asked() {
  if (!reload_asked_) return;
  reload_asked_ = false;
  note.clear();
  history.restart();
  waiting_.reset();
  session.reload();
  loads_seen_ = session.history_loads();
  // The first row is selected as soon as there is one, and again while the
  // rows come in, until the user moves.
  history.follow_first = true;
  hold_frame();
  sync();
}

void Tui::hold_frame() {
  hold_until_ = std::chrono::steady_clock::now() + kFirstFrame;
}

bool Tui::holding() const {
  if (!hold_until_ || std::chrono::steady_clock::now() >= *hold_until_) return false;
  const bool rows_in = !session.listing() || session.commits.size() >= kFirstRows;
  // The working-tree rows stand above the commits: the status is waited
  // for too, but not an action's, whose own refresh comes after it; then
  // the selected row's files and diffs.
  const bool status_in = !session.reading_status() || session.busy();
  return !(rows_in && status_in && !session.reading_files() && !session.filling());
}

bool Tui::input_waiting() const {
  if (input < 0) return false;
  pollfd fd{input, POLLIN, 0};
  return ::poll(&fd, 1, 0) > 0;
}

std::error_code Tui::frame(term::Terminal& terminal) {
  // History rows count the working-tree rows first; tell() counts commits.
  auto tell = [this](std::pair<std::size_t, std::size_t> rows) {
    const std::size_t working = session.working_rows().size();
    const std::size_t first = rows.first > working ? rows.first - working : 0;
    const std::size_t end =
        rows.first + rows.second > working ? rows.first + rows.second - working : 0;
    session.tell(first, end - first);
    return std::pair{first, end};
  };
  const auto told = tell(history.rows_to_show());
  const auto paint = [this](term::Buffer& frame) { draw(frame); };
  if (auto ec = terminal.draw(paint)) return ec;
  // A pane that grew (a resize) or moved otherwise than foreseen shows rows
  // whose texts were not asked for: those now, and the frame again.
  const auto [first, end] = tell(history.rows_shown());
  if (first >= told.first && end <= told.second) return {};
  return terminal.draw(paint);
}

bool Tui::take_in(seltra::Session::Arrived arrived) {
  switch (arrived) {
    case seltra::Session::Arrived::Nothing:
      return false;
    case seltra::Session::Arrived::ActionEnded:
      if (committing_ && !session.busy()) {
        if (session.head == committing_->head) prompt.refused = std::move(committing_->message);
        committing_.reset();
      }
      [[fallthrough]];
    case seltra::Session::Arrived::Changed:
      diff.track(session);
      sync();
      keep_first();
      took_reload();
      after_refs_change(arrived == seltra::Session::Arrived::ActionEnded);
      break;
  }
  return true;
}

std::error_code Tui::run(term::Terminal& terminal) {
  using Clock = std::chrono::steady_clock;
  loads_seen_ = session.history_loads();
  hold_frame();
  bool dirty = true;
  // Whether the last pass took in a key: the next one looks for another
  // before it draws.
  bool took_key = false;
  auto drawn = Clock::now();
  Clock::time_point idle_until = Clock::now() + kIdle;
  std::vector<pollfd> fds;
  for (;;) {
    if (hold_until_ && !holding()) hold_until_.reset();
    // After a key, a frame waits while the next key is already there.
    const bool gathering = dirty && took_key && Clock::now() - drawn < kFrameEvery;
    if (dirty && !gathering && !hold_until_) {
      if (auto ec = frame(terminal)) return ec;
      dirty = false;
      drawn = Clock::now();
    }
    if (!dirty && reload_asked_) {
      run_asked();
      dirty = true;
    }
    // One wait for the terminal and every git child of the Session; no
    // waiting while the History still loads, or a search reads rows, in
    // slices.
    fds.clear();
    const int at_most = session.watch(fds);
    const bool loading = session.loading() || history.wants_more(session);
    const bool working = loading || searching();
    const Clock::time_point now = Clock::now();
    auto timeout =
        working || gathering
            ? std::chrono::milliseconds{0}
            : std::chrono::ceil<std::chrono::milliseconds>(std::max(idle_until, now) - now);
    if (at_most >= 0) timeout = std::min(timeout, std::chrono::milliseconds(at_most));
    if (hold_until_)
      timeout = std::min(
          timeout, std::chrono::ceil<std::chrono::milliseconds>(std::max(*hold_until_, now) - now));
    std::optional<term::Event> event;
    if (auto ec = terminal.wait(timeout, event, fds)) return ec;
    took_key = false;
    if (event) {
      // Any event restarts the idle time, also one that is then dropped,
      // and is answered by a frame.
      idle_until = Clock::now() + kIdle;
      hold_until_.reset();
      dirty = true;
      if (event->type == term::Event::Type::Key && event->key.kind == term::KeyKind::Press) {
        took_key = true;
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
    // A key's frame comes before the work it started in this process.
    if (!took_key && take_in(session.advance())) dirty = true;
    if (!event && gathering) {
      // No key came after the last one: its frame first, then the rest.
    } else if (!event && searching()) {
      dirty = search_slice() || dirty;
    } else if (!event && loading) {
      // The count on the status line moves at most every kCountEvery.
      dirty = load_slice() || dirty || (session.listing() && Clock::now() - drawn >= kCountEvery);
    } else if (!event && Clock::now() >= idle_until) {
      // The selected file's block stays where it was in the Diff pane when
      // the blocks above it change.
      const int before = diff.header(session);
      session.poll();
      if (session.file)
        diff.scroll = static_cast<std::uint16_t>(
            std::clamp(diff.scroll + diff.header(session) - before, 0, 65535));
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
