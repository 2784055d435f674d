#pragma once
// The History: the commit walk, the graph lanes and the details of a commit.

#include <bit>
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

struct Graph;

// The graph lanes of one commit row.
struct Row {
  std::uint32_t lane = 0;                   // the commit's own column
  std::vector<std::uint32_t> parent_lanes;  // per parent id, in parent order
  std::uint32_t width = 1;                  // 1 + highest lane used by this row

  // True when lane `i` runs straight through this row (holds the same line
  // before and after it).
  bool passes(std::uint32_t i) const {
    const std::size_t word = i / 64;
    return word < passing_.size() && (passing_[word] >> (i % 64) & 1) != 0;
  }
  // The passing lanes, ascending.
  std::vector<std::uint32_t> passing() const;
  // Calls `f(i)` for each passing lane, ascending, without building a list.
  template <class F>
  void each_passing(F&& f) const {
    for (std::size_t w = 0; w < passing_.size(); ++w) {
      for (std::uint64_t bits = passing_[w]; bits != 0; bits &= bits - 1) {
        f(static_cast<std::uint32_t>(w * 64 + static_cast<unsigned>(std::countr_zero(bits))));
      }
    }
  }

  // A row from its lanes, `width` computed from them (tests, tools).
  static Row make(std::uint32_t lane, std::vector<std::uint32_t> parent_lanes,
                  const std::vector<std::uint32_t>& passing);

  friend bool operator==(const Row&, const Row&) = default;

 private:
  friend std::vector<Row> layout(const Graph& graph);
  // The passing lanes as a bit set, one bit per lane, without trailing zero
  // words. Dense graphs have hundreds of lanes passing most rows; at one bit
  // each, 32768 rows of 1000 lanes take 4 MiB.
  std::vector<std::uint64_t> passing_;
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
