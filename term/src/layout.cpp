#include "term/layout.hpp"

#include <algorithm>

namespace term {

std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints) {
  const bool vertical = direction == Direction::Vertical;
  const unsigned total = vertical ? area.height : area.width;

  // What each piece asks for.
  std::vector<unsigned> size(constraints.size());
  unsigned wanted = 0, mins = 0;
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
    wanted += size[i];
  }

  if (wanted <= total) {
    // The space that is left goes to the Min pieces, shared evenly, the first
    // ones taking the odd rows.
    unsigned spare = total - wanted;
    for (std::size_t i = 0; i < constraints.size() && mins > 0; ++i) {
      if (constraints[i].kind != Constraint::Kind::Min) continue;
      const unsigned share = (spare + mins - 1) / mins;
      size[i] += share;
      spare -= share;
      --mins;
    }
  } else {
    // Too small: take from the last piece backwards.
    unsigned excess = wanted - total;
    for (std::size_t i = constraints.size(); i-- > 0 && excess > 0;) {
      const unsigned cut = std::min(size[i], excess);
      size[i] -= cut;
      excess -= cut;
    }
  }

  std::vector<Rect> out;
  out.reserve(constraints.size());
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

}  // namespace term
