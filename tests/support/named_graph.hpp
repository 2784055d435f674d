#pragma once
// A lane-layout Graph from commits given by name (or full id), newest first,
// with dense ids handed out in order of first mention.

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "history/layout.hpp"

namespace testsupport {

// Commits by name, newest first, each with its parents.
using Pairs = std::vector<std::pair<std::string, std::vector<std::string>>>;

struct NamedGraph {
  seltra::history::Graph graph;
  std::map<std::string, std::uint32_t> ids;  // name → dense id
  std::vector<std::string> names;            // dense id → name
};

inline NamedGraph named_graph(const Pairs& pairs) {
  NamedGraph n;
  const auto id = [&](const std::string& name) {
    auto [it, added] = n.ids.try_emplace(name, static_cast<std::uint32_t>(n.names.size()));
    if (added) n.names.push_back(name);
    return it->second;
  };
  for (const auto& [name, parents] : pairs) {
    const std::uint32_t self = id(name);
    std::vector<std::uint32_t> p;
    for (const auto& parent : parents) p.push_back(id(parent));
    n.graph.add(self, p);
  }
  return n;
}

}  // namespace testsupport
