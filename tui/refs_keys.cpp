// What the references and stash windows do with their keys: the git
// actions they ask the Session for, the questions asked first or after a
// refusal, and their lines read again after a change.

#include <algorithm>

#include "seltra/text.hpp"
#include "tui.hpp"

namespace tui {
namespace {

using Kind = seltra::branches::Ref::Kind;
using What = Tui::Asking::What;

// The names serve twice in after_refs_change: compared with the old list's, order included, to
// tell whether lines came or went, and handed to the window as its new texts.
std::vector<std::string> names_of(const Refs& refs) {
  std::vector<std::string> out;
  out.reserve(refs.size());
  for (const auto& r : refs) out.push_back(r.name);
  return out;
}

std::vector<std::string> lines_of(const std::vector<seltra::stash::Entry>& entries) {
  std::vector<std::string> out;
  out.reserve(entries.size());
  for (const auto& e : entries) out.push_back(e.name() + ": " + e.message);
  return out;
}

// A stash entry's line in a question, "…" past `most` bytes of its message.
std::string shortened(const seltra::stash::Entry& e, std::size_t most = 48) {
  std::string message = e.message;
  if (message.size() > most) {
    // The cut backs up over UTF-8 continuation bytes (10xxxxxx) so that no character is split:
    // with a two-byte character at bytes 47 and 48, byte 48 is a continuation, so the cut falls to
    // 47 and the whole character is left out.
    std::size_t cut = most;
    while (cut > 0 && (static_cast<unsigned char>(message[cut]) & 0xc0) == 0x80) --cut;
    message = message.substr(0, cut) + "\u2026";
  }
  return e.name() + ": " + message;
}

}  // namespace

// The window and refs_ share one list, so the position that window->chosen() gives can index
// *refs_. It is a copy of session.refs, which may change on its own until after_refs_change
// carries it over.
void Tui::open_references() {
  session.read_refs();
  refs_ = std::make_shared<Refs>(session.refs);
  window = refs_window(refs_);
}

void Tui::open_stashes() {
  stashes_ = std::make_shared<std::vector<seltra::stash::Entry>>(session.stashes);
  window = stash_window(stashes_);
}

void Tui::ask_stash_message() {
  asking = Asking{What::StashMessage, "stash message: ", {}, {}};
}

// `id` may refer into *refs_ or *stashes_; the Tui's own pointer keeps that list alive when the
// window is dropped here.
void Tui::show_commit(const seltra::Oid& id, std::string name) {
  window.reset();
  history.follow_first = false;
  focus = Pane::History;
  session.go_to(id, std::move(name));
  after(Moved::Selection);
}

void Tui::chose_reference(const seltra::branches::Ref& ref) {
  switch (ref.kind) {
    case Kind::Tag:
      if (ref.commit) {
        show_commit(*ref.commit, ref.name);
      } else {
        note = ref.name + " names no commit";
      }
      return;
    case Kind::Local:
      if (ref.current) {
        note = "already on " + ref.name;
      } else {
        session.switch_(ref.name);
      }
      return;
    case Kind::Remote:
      // The local branch that tracks it, when there is one; else one made
      // to track it, never a detached HEAD.
      for (const auto& local : *refs_) {
        // With "origin/main" chosen and a local "main" whose upstream is "origin/main", this
        // switches to "main". When several track it, the first in the list's order is taken.
        if (local.kind != Kind::Local || local.upstream != ref.name) continue;
        if (local.current) {
          note = "already on " + local.name;
        } else {
          session.switch_(local.name);
        }
        return;
      }
      session.switch_track(ref.name);
      return;
  }
}

void Tui::refs_key(Window::Outcome outcome, const term::Key& key) {
  const auto chosen = window->chosen();
  if (!chosen) return;
  const auto& ref = (*refs_)[*chosen];
  if (outcome == Window::Outcome::Chosen) {
    chose_reference(ref);
    return;
  }
  if (key.code != term::KeyCode::Char) return;
  if (key.ch == U'n' || key.ch == U'N') {
    // At the History's selected commit.
    const auto& s = session.selection;
    // The working-tree row has no commit to start a branch from, and the index is checked against
    // the commits now loaded.
    if (!s || s->is_working() || s->index >= session.commits.size()) {
      note = "select a commit in the History first";
      return;
    }
    // The id is copied into the prompt, so the branch starts at this commit even if the selection
    // or the rows change while the name is typed.
    const seltra::Oid at = session.commits[s->index].id;
    asking = Asking{key.ch == U'n' ? What::Branch : What::BranchHere,
                    "new branch at " + at.short_hex() + ": ",
                    {},
                    at};
  } else if (key.ch == U'D') {
    if (ref.kind != Kind::Local) {
      note = "only a local branch is deleted here";
      return;
    }
    // Not forced: a refusal for unmerged commits comes back as session.question, and
    // after_refs_change then asks before deleting with true.
    session.delete_branch(ref.name, false);
  }
}

void Tui::stashes_key(Window::Outcome outcome, const term::Key& key) {
  const auto chosen = window->chosen();
  if (!chosen) return;
  const auto& e = (*stashes_)[*chosen];
  if (outcome == Window::Outcome::Chosen) {
    show_commit(e.id, e.name());
    return;
  }
  if (key.code != term::KeyCode::Char) return;
  if (key.ch == U'a' || key.ch == U'p') {
    session.apply_stash(e.index, e.id, key.ch == U'p', true);
  } else if (key.ch == U'D') {
    // The number and id are captured by value, since `e` refers into *stashes_, which
    // after_refs_change may overwrite before the answer comes.
    question = Question{"drop " + shortened(e) + "? y/N",
                        [this, n = e.index, id = e.id] { session.drop_stash(n, id); }};
  }
}

Tui::After Tui::handle_asking_key(const term::Key& key) {
  switch (edit(asking->text, key)) {
    case Edit::Nothing:
    case Edit::Changed:
      return After::Continue;
    case Edit::Esc:
      asking.reset();
      return After::Continue;
    case Edit::Enter:
      break;
  }
  Asking asked = std::move(*asking);
  asking.reset();
  switch (asked.what) {
    case What::Branch:
    case What::BranchHere: {
      const std::string name(seltra::text::trim(asked.text));
      if (name.empty()) break;
      // Kept until after_refs_change sees the names change, so that the selection lands on the new
      // branch.
      select_ref_ = name;
      session.create_branch_at(name, asked.id, asked.what == What::Branch);
      break;
    }
    case What::StashMessage:
      session.push_stash(asked.text);
      break;
  }
  return After::Continue;
}

void Tui::after_refs_change(bool action_ended) {
  if (action_ended && session.question) {
    // Taken out of the session, so that one refusal is asked about only once.
    const auto q = std::move(*session.question);
    session.question.reset();
    if (q.kind == seltra::Session::Question::Kind::DeleteUnmerged) {
      question = Question{"delete unmerged branch " + q.name + "? y/N",
                          [this, name = q.name] { session.delete_branch(name, true); }};
    } else {
      question = Question{"apply without restoring the index? y/N",
                          [this, q] { session.apply_stash(q.n, q.id, q.pop, false); }};
    }
  }
  if (showing(WindowId::Refs)) {
    if (action_ended) session.read_refs();
    // With the same names in the same order, every position still holds, so the window keeps its
    // selection and only the details are replaced.
    if (names_of(session.refs) == names_of(*refs_)) {
      *refs_ = session.refs;  // git's words for the upstreams came
      return;
    }
    // Read before *refs_ is overwritten, as the position belongs to the old list. With "main"
    // chosen at 1 after "dev", deleting "dev" gives `at` 0; a name that is gone leaves `at` empty.
    const auto chosen = window->chosen();
    const std::string name = select_ref_ ? *select_ref_ : chosen ? (*refs_)[*chosen].name : "";
    select_ref_.reset();
    *refs_ = session.refs;
    std::optional<std::size_t> at;
    for (std::size_t i = 0; i < refs_->size(); ++i)
      if ((*refs_)[i].name == name) at = i;
    window->replace(names_of(*refs_), at);
  } else if (showing(WindowId::Stashes) && action_ended) {
    *stashes_ = session.stashes;
    // No position is carried over: stash numbers shift when an entry is added or dropped, so
    // stash@{1} may now be another entry.
    window->replace(lines_of(*stashes_), std::nullopt);
  }
}

}  // namespace tui
