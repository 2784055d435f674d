#pragma once
// The History's row numbering and the moves through it and through the Files
// list, as pure functions of the working-tree rows, the number of commits and
// the number of files. The Session's navigation operations are these plus the
// loading they trigger.

#include <cstddef>
#include <optional>
#include <vector>

#include "seltra/session.hpp"

namespace seltra::rows {

// The working-tree rows in order: the unstaged side, then the staged side,
// each only when its list has entries; none without a work tree.
std::vector<Side> working(bool has_workdir, std::size_t unstaged, std::size_t staged);

// The row of `s`: its side's position among `working`, or the number of
// working rows plus its commit index; none when that row does not exist.
std::optional<std::size_t> row_of(const std::vector<Side>& working, std::size_t commits,
                                  const Selection& s);
std::optional<Selection> selection_at(const std::vector<Side>& working, std::size_t commits,
                                      std::size_t row);

// Where one step from `current` lands; none when nothing changes (at the top
// going up, past the last row going down, no rows at all). Nothing selected,
// or a selection whose row is gone, lands on the first row.
std::optional<Selection> step(const std::vector<Side>& working, std::size_t commits,
                              const std::optional<Selection>& current, Direction direction);

// The Files list of `selection` when its list (that side's entries, or the
// commit's files) holds `count` files.
std::vector<FileRef> file_order(const std::optional<Selection>& selection, std::size_t count);

// Where one step from `current` lands in `order`; none when nothing changes.
std::optional<FileRef> step_file(const std::vector<FileRef>& order,
                                 const std::optional<FileRef>& current, Direction direction);

// The position of `f` in `order`.
std::optional<std::size_t> position_of(const std::vector<FileRef>& order, const FileRef& f);

}  // namespace seltra::rows
