#include "term/layout.hpp"

#include <algorithm>

namespace term {
namespace {

// What each piece asks for; `mins` counts the Min pieces.
std::vector<unsigned> asked(std::span<const Constraint> constraints, unsigned total,
                            unsigned& mins) {
  std::vector<unsigned> size(constraints.size());
  mins = 0;
  for (std::size_t i = 0; i < constraints.size(); ++i) {
    const Constraint& c = constraints[i];
    switch (c.kind) {
      case Constraint::Kind::Length:
        size[i] = c.value;
        break;
      case Constraint::Kind::Min:
        size[i] = c.value;
        ++mins;
        break;
      case Constraint::Kind::Percentage:
        // Rounded half up: 50% of 29 rows is 15.
        size[i] = (total * std::min<unsigned>(c.value, 100) + 50) / 100;
        break;
    }
  }
  return size;
}

// The space that is left goes to the Min pieces, shared evenly, the first
// ones taking the odd rows.
void share_spare(std::span<const Constraint> constraints, unsigned spare, unsigned mins,
                 std::vector<unsigned>& size) {
  for (std::size_t i = 0; i < constraints.size() && mins > 0; ++i) {
    if (constraints[i].kind != Constraint::Kind::Min) continue;
    const unsigned share = (spare + mins - 1) / mins;
    size[i] += share;
    spare -= share;
    --mins;
  }
}

// Too small: takes `excess` from the last piece backwards.
void shrink_from_the_end(unsigned excess, std::vector<unsigned>& size) {
  for (std::size_t i = size.size(); i-- > 0 && excess > 0;) {
    const unsigned cut = std::min(size[i], excess);
    size[i] -= cut;
    excess -= cut;
  }
}

// The pieces of `area` with the given sizes, one after another.
std::vector<Rect> place(Rect area, bool vertical, const std::vector<unsigned>& size) {
  std::vector<Rect> out;
  out.reserve(size.size());
  unsigned pos = vertical ? area.y : area.x;
  for (unsigned s : size) {
    Rect r = area;
    if (vertical) {
      r.y = static_cast<std::uint16_t>(pos);
      r.height = static_cast<std::uint16_t>(s);
    } else {
      r.x = static_cast<std::uint16_t>(pos);
      r.width = static_cast<std::uint16_t>(s);
    }
    out.push_back(r);
    pos += s;
  }
  return out;
}

}  // namespace

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints) {
  const bool vertical = direction == Direction::Vertical;
  const unsigned total = vertical ? area.height : area.width;
  unsigned mins = 0;
  std::vector<unsigned> size = asked(constraints, total, mins);
  unsigned wanted = 0;
  for (unsigned s : size) wanted += s;
  if (wanted <= total)
    share_spare(constraints, total - wanted, mins, size);
  else
    shrink_from_the_end(wanted - total, size);
  return place(area, vertical, size);
}

}  // namespace term
