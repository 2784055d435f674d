// The keys that act on parts of a file: u and 1 stage or unstage the hunk
// or the line under the Diff cursor (or the lines marked with v), d
// discards them or the selected file after a y/N question, a stages or
// unstages everything listed, U brings the last discard back.

#include <utility>

#include "tui.hpp"

namespace tui {
namespace {

// Also the answer when the Diff pane has the focus but its cursor stands on the commit details or
// past the last block.
constexpr const char* kElsewhere = "u stages a hunk in the Diff pane";

bool changed(const seltra::Line& line) {
  return line.kind == seltra::LineKind::Added || line.kind == seltra::LineKind::Removed;
}

// Tells a finished action from a refused one by the first word of the session's message. The
// callers need it when the session is not busy, so these prefixes must match the wording of the
// session's messages.
bool done(const std::string& message) {
  for (const char* word : {"staged ", "unstaged ", "discarded ", "deleted "})
    if (message.starts_with(word)) return true;
  return false;
}

}  // namespace

// Turns the Diff cursor, or the mark if there is one, into the block, hunks and lines to act on.
// It changes nothing and gives each refusal as an error text for the status message. With `lines`
// false and no mark, first_line and last_line stay unset, which stands for the whole hunk.
seltra::Result<seltra::Session::Pick> Tui::pick(bool lines) const {
  if (focus != Pane::Diff) return seltra::Error{kElsewhere};
  const auto at = diff.cursor_spot(session);
  if (!at) return seltra::Error{kElsewhere};
  const seltra::FileDiff& block = session.diffs[at->block];
  if (block.file.kind == seltra::FileRef::Kind::Commit)
    return seltra::Error{"a commit's diff: nothing to stage or discard"};
  if (block.hunks.empty()) return seltra::Error{"stage the whole file with s"};
  seltra::Session::Pick p;
  p.block = at->block;
  p.label = block.label;
  if (diff.mark) {
    // The lines of hunks from the mark to the cursor, within one file.
    const auto [lo, hi] = diff.picked_lines(session);
    std::optional<DiffSpot> first, last;
    for (std::size_t line = lo; line <= hi; ++line) {
      const auto spot = diff_spot(session, line);
      // The cursor may lie past the end of the text; the range then ends at the last block.
      if (!spot) break;
      if (spot->block != at->block) return seltra::Error{"the marked lines are in two files"};
      if (!spot->line) continue;
      if (!first) first = spot;
      last = spot;
    }
    if (!first) return seltra::Error{"no added or removed line marked"};
    p.first_hunk = *first->hunk;
    p.first_line = first->line;
    p.last_hunk = *last->hunk;
    p.last_line = last->line;
    return p;
  }
  if (!at->hunk) return seltra::Error{"no hunk under the cursor"};
  p.first_hunk = p.last_hunk = *at->hunk;
  if (!lines) return p;
  // The test for a line comes first, since a hunk's spot need not have one to index with. Context
  // lines are refused here too.
  if (!at->line || !changed(block.hunks[*at->hunk].lines[*at->line]))
    return seltra::Error{"1 stages the added or removed line under the cursor"};
  p.first_line = p.last_line = at->line;
  return p;
}

void Tui::aim_after(const seltra::Session::Pick& p) {
  const seltra::FileDiff& block = session.diffs[p.block];
  diff.aim({block.label, block.file.side, p.first_hunk, p.first_line.value_or(0)});
  diff.mark.reset();
  // Run to its end already (no git beside the loop): the diff is there.
  diff.track(session);
}

void Tui::stage_part(bool lines) {
  auto p = pick(lines || diff.mark.has_value());
  if (!p) {
    session.message = std::move(p.take_error().text);
    return;
  }
  session.stage_lines(*p);
  // Busy means git is still at work. If it was refused at once, the cursor and the mark stay where
  // they are, for another try.
  if (session.busy() || done(session.message)) aim_after(*p);
  sync();
}

void Tui::toggle_mark() {
  if (diff.mark) {
    diff.mark.reset();
    return;
  }
  // Only the refusal matters here, the pick itself is dropped. The text compared below must stay
  // equal to the one in pick(), or a context line could no longer start a range.
  auto p = pick(true);
  // Any line of a working-tree hunk can be one end.
  if (!p && p.error().text != "1 stages the added or removed line under the cursor") {
    session.message = std::move(p.take_error().text);
    return;
  }
  diff.mark = diff.cursor();
}

// Nothing is discarded here: both branches only set `question`, and its callback does the work
// once y is pressed.
void Tui::discard() {
  if (focus == Pane::Files) {
    const auto f = session.file;
    if (!f || f->kind != seltra::FileRef::Kind::Working) {
      session.message = "d discards changes of a working-tree file";
      return;
    }
    if (f->side == seltra::Side::Staged) {
      session.message = "d discards unstaged changes: unstage them first";
      return;
    }
    auto asked = session.ask_discard_file(f->index);
    if (!asked) {
      session.message = std::move(asked.take_error().text);
      return;
    }
    const std::string label = session.changes.unstaged[f->index].label;
    // The list may be read again while the question is open, so the callback checks that the index
    // still names the same file. If index 2 was a.txt and is now b.txt, nothing is discarded.
    question = Question{std::move(*asked), [this, index = f->index, label] {
                          const auto& list = session.changes.unstaged;
                          if (index >= list.size() || list[index].label != label) {
                            session.message = "the files changed meanwhile: try again";
                            return;
                          }
                          session.discard_file(index);
                          sync();
                        }};
    return;
  }
  auto p = pick(diff.mark.has_value());
  if (!p) {
    session.message = std::move(p.take_error().text);
    return;
  }
  auto asked = session.ask_discard(*p);
  if (!asked) {
    session.message = std::move(asked.take_error().text);
    return;
  }
  // The pick is copied into the callback, which runs after this function has returned.
  question = Question{std::move(*asked), [this, p = *p] {
                        session.discard_lines(p);
                        if (session.busy() || done(session.message)) aim_after(p);
                        sync();
                      }};
}

void Tui::stage_all() {
  if (!session.selection || !session.selection->is_working()) {
    session.message = "a stages or unstages everything from a working-tree row";
    return;
  }
  session.stage_all(session.selection->side);
  sync();
}

// Asks first only when the session has a question to put; otherwise the discard is brought back at
// once.
void Tui::bring_back() {
  if (!session.can_bring_back()) {
    session.message = "nothing discarded to bring back";
    return;
  }
  if (auto asked = session.bring_back_question()) {
    question = Question{std::move(*asked), [this] {
                          session.bring_back();
                          sync();
                        }};
    return;
  }
  session.bring_back();
  sync();
}

// Needs `question` to be set. Only a plain lowercase y agrees; any other key, Enter and Y
// included, means no.
Tui::After Tui::handle_question_key(const term::Key& key) {
  // Taken out and cleared before yes() runs, so the callback does not live in a member that it or
  // sync() might replace.
  Question asked = std::move(*question);
  question.reset();
  if (key.code == term::KeyCode::Char && key.ch == U'y' && key.mods == 0) {
    asked.yes();
    return After::Continue;
  }
  session.message = "kept";
  return After::Continue;
}

}  // namespace tui
