#pragma once
// The History: the commit walk, the graph lanes and the details of a commit.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::history {

// The graph lanes of one commit row.
struct Row {
  std::uint32_t lane = 0;                   // the commit's own column
  std::vector<std::uint32_t> parent_lanes;  // per parent id, in parent order
  std::uint32_t width = 1;                  // 1 + highest lane used by this row

  // True when lane `i` runs straight through this row (holds the same line
  // before and after it).
  bool passes(std::uint32_t i) const;
  // The passing lanes, ascending.
  std::vector<std::uint32_t> passing() const;

  // (storage of the passing lanes is private to the history module)
};

// One History row.
struct Commit {
  Oid id;
  std::string summary;
  std::string author;
  std::string date;                 // "%Y-%m-%d" in the author's own offset; may be empty
  std::vector<std::string> labels;  // short reference names, in full-name order
  Row row;
};

// Every commit reachable from a reference or HEAD, newest committer time
// first, at most `limit` of them, narrowed to the commits touching `paths`
// when it is not empty.
Result<std::vector<Commit>> load(const Repository& repo, std::size_t limit, const Paths& paths);

// The texts describing one commit beyond its History row.
struct Details {
  std::string author;                    // "{name} <{email}>  {date}"
  std::optional<std::string> committer;  // absent when equal to author
  std::string message;                   // raw, as stored
  std::vector<std::string> parents;      // 8-digit ids, stored order
};

Result<Details> details(const Repository& repo, const Oid& id);

}  // namespace seltra::history
