// Paging in the panes: Ctrl+F and Ctrl+B by the pane's height, Ctrl+D and
// Ctrl+U by half of it.

#include <algorithm>

#include "panes.hpp"

namespace tui {

std::size_t paged_rows(std::size_t height, Paging paging) {
  return std::max<std::size_t>(paging == Paging::Page ? height : height / 2, 1);
}

ListPage page_list(std::optional<std::size_t> at, std::size_t count, std::size_t offset,
                   std::size_t height, seltra::Direction direction, Paging paging) {
  const std::size_t rows = paged_rows(height, paging);
  const std::size_t from = std::min(at.value_or(0), count - 1);
  // The offset that shows the last item on the pane's last row.
  const std::size_t bottom = count > height ? count - height : 0;
  if (direction == seltra::Direction::Up)
    return {from - std::min(from, rows), offset - std::min(offset, rows)};
  return {std::min(from + rows, count - 1), std::min(offset + rows, std::max(offset, bottom))};
}

}  // namespace tui
