/*
 * Prints a graph row on one line in assertion messages; GoogleTest finds PrintTo by
 * argument-dependent lookup, so it must stay in the namespace of Row.
 */
#pragma once
// Readable test failures for graph rows.

#include <ostream>

#include "seltra/history.hpp"

namespace seltra::history {

inline void PrintTo(const Row& row, std::ostream* os) {
  auto list = [&](const std::vector<std::uint32_t>& v) {
    *os << "[";
    for (std::size_t i = 0; i < v.size(); ++i) *os << (i ? "," : "") << v[i];
    *os << "]";
  };
  *os << "{lane " << row.lane << ", parents ";
  list(row.parent_lanes);
  *os << ", passing ";
  list(row.passing());
  *os << ", width " << row.width << "}";
}

}  // namespace seltra::history
