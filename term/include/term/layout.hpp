#pragma once
// Constraint layout: splits a rectangle into adjacent pieces.

#include <cstdint>
#include <span>
#include <vector>

#include "term/buffer.hpp"

namespace term {

enum class Direction : std::uint8_t { Vertical, Horizontal };

struct Constraint {
  enum class Kind : std::uint8_t { Percentage, Min, Length };
  Kind kind;
  std::uint16_t value;

  static constexpr Constraint percentage(std::uint16_t p) { return {Kind::Percentage, p}; }
  static constexpr Constraint min(std::uint16_t n) { return {Kind::Min, n}; }
  static constexpr Constraint length(std::uint16_t n) { return {Kind::Length, n}; }
};

// One rectangle per constraint, packed from the top (or left), no margins or
// gaps. Length pieces get exactly their size, Percentage pieces their share of
// the whole (rounded), and Min pieces at least their size and the space that
// is left; when the area is too small, pieces are shrunk from the last one
// backwards, so earlier constraints are honoured first.
std::vector<Rect> split(Rect area, Direction direction, std::span<const Constraint> constraints);

}  // namespace term
