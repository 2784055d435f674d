/*
 * Maps History rows and files to selections and back, first as pure functions over the shown sides
 * and the counts, then as Session methods that pass in the current lists. Working-tree rows come
 * before commits, so a commit's row number shifts whenever a side gains its first entry or loses
 * its last. A move runs through step or step_file, and a target that comes back is handed to
 * select or open_file, which change the state and ask for the status or diffs it needs.
 */
#include "session/rows.hpp"

#include <algorithm>

#include "session/jobs.hpp"

namespace seltra::rows {

std::vector<Side> working(bool has_workdir, std::size_t unstaged, std::size_t staged) {
  std::vector<Side> sides;
  if (!has_workdir) return sides;
  if (unstaged > 0) sides.push_back(Side::Unstaged);
  if (staged > 0) sides.push_back(Side::Staged);
  return sides;
}

// With both sides shown, commit 3 is row 5; with only the staged side shown it is row 4, and the
// unstaged side has no row.
std::optional<std::size_t> row_of(const std::vector<Side>& working, std::size_t commits,
                                  const Selection& s) {
  if (s.is_working()) {
    auto it = std::find(working.begin(), working.end(), s.side);
    if (it == working.end()) return std::nullopt;
    return static_cast<std::size_t>(it - working.begin());
  }
  if (s.index < commits) return working.size() + s.index;
  return std::nullopt;
}

std::optional<Selection> selection_at(const std::vector<Side>& working, std::size_t commits,
                                      std::size_t row) {
  if (row < working.size()) return Selection::working(working[row]);
  // The subtraction can't wrap: rows below working.size() have already returned.
  if (row - working.size() < commits) return Selection::commit(row - working.size());
  return std::nullopt;
}

std::optional<Selection> step(const std::vector<Side>& working, std::size_t commits,
                              const std::optional<Selection>& current, Direction direction) {
  // Stays 0 when nothing is selected or the selected row is gone, so going up lands on the first
  // row too.
  std::size_t p = 0;
  if (current) {
    if (auto row = row_of(working, commits, *current)) {
      if (direction == Direction::Up) {
        if (*row == 0) return std::nullopt;
        p = *row - 1;
      } else {
        p = *row + 1;
      }
    }
  }
  // Going down from the last row asks for one row too many, and selection_at answers that with
  // none.
  return selection_at(working, commits, p);
}

std::vector<FileRef> file_order(const std::optional<Selection>& selection, std::size_t count) {
  std::vector<FileRef> order;
  order.reserve(count);
  const bool working = selection && selection->is_working();
  for (std::size_t i = 0; i < count; ++i)
    order.push_back(working ? FileRef::working(selection->side, i) : FileRef::commit(i));
  return order;
}

std::optional<std::size_t> position_of(const std::vector<FileRef>& order, const FileRef& f) {
  auto it = std::find(order.begin(), order.end(), f);
  if (it == order.end()) return std::nullopt;
  return static_cast<std::size_t>(it - order.begin());
}

std::optional<FileRef> step_file(const std::vector<FileRef>& order,
                                 const std::optional<FileRef>& current, Direction direction) {
  std::size_t q = 0;
  if (current) {
    if (order.empty()) return std::nullopt;
    if (auto pos = position_of(order, *current)) {
      if (direction == Direction::Up) {
        if (*pos == 0) return std::nullopt;
        q = *pos - 1;
      } else {
        q = *pos + 1;
      }
    }
  }
  if (q < order.size()) return order[q];
  return std::nullopt;
}

}  // namespace seltra::rows

namespace seltra {

std::vector<Side> Session::working_rows() const {
  return rows::working(workdir.has_value(), changes.unstaged.size(), changes.staged.size());
}

std::size_t Session::rows() const {
  return working_rows().size() + commits.size();
}

std::optional<std::size_t> Session::row_of(const Selection& s) const {
  return rows::row_of(working_rows(), commits.size(), s);
}

std::optional<Selection> Session::selection_at(std::size_t row) const {
  return rows::selection_at(working_rows(), commits.size(), row);
}

// Drops what was loaded for the old selection, then starts on the new one: a commit is only noted
// in showing, while a side gets a provisional file at once.
void Session::select(const Selection& s) {
  // Another row chosen while a commit's reload looks for the selected one,
  // or while go_to waits for its row.
  keep_.reset();
  going_to_.reset();
  following_.reset();
  selection = s;
  file.reset();
  clear_diffs();
  files.clear();
  details.reset();
  jobs_->showing.reset();
  if (!s.is_working()) {
    // Its details and files come with advance; then its diffs.
    if (s.index < commits.size())
      jobs_->showing = Jobs::Showing{commits[s.index].id, false, std::nullopt};
    return;
  }
  // A read already on its way (a reload's, an action's) brings the lists.
  if (!jobs_->children.any([](const git::Tag& t) { return t.job == git::Job::Status; }))
    ask_status(Then::Read, worktree::IndexLock::Skipped);
  // Until the fresh lists arrive, the row's first file as the screen shows
  // it is selected, so that a key acts on what is shown.
  if (!changes.of(s.side).empty()) file = FileRef::working(s.side, 0);
}

// At either end there is no target, so select isn't called and the loaded files and diffs stay.
void Session::step(Direction direction) {
  if (auto target = rows::step(working_rows(), commits.size(), selection, direction))
    select(*target);
}

// A side's files are counted from changes, a commit's from files, which select empties; until they
// are filled again the order is empty and step_file does nothing.
std::vector<FileRef> Session::file_order() const {
  const bool working = selection && selection->is_working();
  return rows::file_order(selection, working ? changes.of(selection->side).size() : files.size());
}

void Session::step_file(Direction direction) {
  if (auto target = rows::step_file(file_order(), file, direction)) open_file(*target);
}

void Session::open_file(const FileRef& target) {
  file = target;
  if (std::any_of(diffs.begin(), diffs.end(), [&](const FileDiff& d) { return d.file == target; }))
    return;
  // The fill goes on from the target's position when the blocks from the
  // top leave it out.
  load_diff(0);
}

// Finds the file again after the lists changed: by the path set_changes kept from the old list,
// else by its old position, cut to the new length. With index 4 and three entries left it picks 2,
// unless the path is now at 0, which then wins.
void Session::restore_file_selection() {
  // Must come before open_file: a FileRef names a side and a position, not contents, so an old
  // diff at the same position would pass for the new file's and nothing would be loaded.
  clear_diffs();
  if (!selection || !selection->is_working()) return;
  const Side side = selection->side;
  const std::size_t n = changes.of(side).size();
  if (n > 0) {
    std::size_t index = 0;
    if (file && file->kind == FileRef::Kind::Working && file->side == side) {
      index = std::min(file->index, n - 1);
      const auto& list = changes.of(side);
      if (selected_path_) {
        auto same = std::find_if(list.begin(), list.end(), [&](const worktree::Entry& e) {
          return e.path == *selected_path_;
        });
        if (same != list.end()) index = static_cast<std::size_t>(same - list.begin());
      }
    }
    open_file(FileRef::working(side, index));
    return;
  }
  // The selected side has no entries left, so its row is gone. The other side's row is selected if
  // it has one; otherwise nothing stays selected.
  file.reset();
  selection.reset();
  auto working = working_rows();
  if (workdir && !working.empty()) select(Selection::working(working.front()));
}

}  // namespace seltra
