#pragma once
// The History: the commit walk, the graph lanes and the details of a commit.

#include <bit>
#include <compare>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::history {

class Lanes;

// The graph lanes of one commit row.
struct Row {
  std::uint32_t lane = 0;                   // the commit's own column
  std::uint32_t width = 1;                  // 1 + highest lane used by this row
  std::vector<std::uint32_t> parent_lanes;  // per parent id, in parent order

  Row() = default;
  Row(const Row& o);
  Row& operator=(const Row& o);
  Row(Row&&) noexcept = default;
  Row& operator=(Row&&) noexcept = default;
  ~Row() = default;

  // True when lane `i` runs straight through this row (holds the same line
  // before and after it).
  bool passes(std::uint32_t i) const { return (passing_word(i / 64) >> (i % 64) & 1) != 0; }
  // The passing lanes, ascending.
  std::vector<std::uint32_t> passing() const;
  // Calls `f(begin, end)` for each run of consecutive passing lanes
  // [begin, end), ascending. Dense rows have few runs of many lanes.
  template <class F>
  void each_passing_run(F&& f) const {
    const std::size_t n = std::size_t{passing_full_} + passing_words_;
    std::size_t w = 0;
    std::uint64_t bits = passing_word(0);
    for (;;) {
      while (bits == 0) {
        if (++w >= n) return;
        bits = passing_word(w);
      }
      const unsigned low = static_cast<unsigned>(std::countr_zero(bits));
      const auto begin = static_cast<std::uint32_t>(w * 64 + low);
      // The run ends at the first clear bit at or above `low`, possibly in a
      // later word.
      unsigned end = static_cast<unsigned>(std::countr_one(bits | ((std::uint64_t{1} << low) - 1)));
      while (end == 64) {
        if (++w >= n) {
          f(begin, static_cast<std::uint32_t>(w * 64));
          return;
        }
        bits = passing_word(w);
        end = static_cast<unsigned>(std::countr_one(bits));
      }
      f(begin, static_cast<std::uint32_t>(w * 64 + end));
      bits &= ~std::uint64_t{0} << end;
    }
  }

  // A row from its lanes, `width` computed from them (tests, tools).
  static Row make(std::uint32_t lane, std::vector<std::uint32_t> parent_lanes,
                  const std::vector<std::uint32_t>& passing);

  friend bool operator==(const Row& a, const Row& b);

 private:
  friend class Lanes;
  // The passing lanes as a bit set, one bit per lane: passing_full_ words
  // of all ones (every lane from 0 passes), then passing_words_ words kept,
  // without trailing zero words (null when none). Dense graphs have
  // hundreds of lanes passing most rows, the low ones mostly all busy; at
  // one bit each, 32768 rows of 1000 lanes would take 4 MiB. The counts sit
  // in what would be the row's padding.
  std::unique_ptr<std::uint64_t[]> passing_;
  std::uint32_t passing_words_ = 0;
  std::uint32_t passing_full_ = 0;
  // Word `w` of the whole bit set.
  std::uint64_t passing_word(std::size_t w) const {
    if (w < passing_full_) return ~std::uint64_t{0};
    w -= passing_full_;
    return w < passing_words_ ? passing_[w] : 0;
  }
  // Sets the bit set from `count` words, the last possibly zero.
  void set_passing(const std::uint64_t* words, std::size_t count);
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

// The History's rows, in order. They are kept in blocks that never move
// once made, so that adding a row costs the same at 200 000 rows as at 200:
// a vector copies all its rows whenever it grows (13 ms at 65 536 rows, in
// the middle of a key's answer).
class Rows {
 public:
  // Rows per block.
  static constexpr std::size_t kBlock = 4096;

  template <bool Const>
  class Iterator {
   public:
    using iterator_category = std::random_access_iterator_tag;
    using value_type = Commit;
    using difference_type = std::ptrdiff_t;
    using pointer = std::conditional_t<Const, const Commit*, Commit*>;
    using reference = std::conditional_t<Const, const Commit&, Commit&>;
    using Owner = std::conditional_t<Const, const Rows*, Rows*>;

    Iterator() = default;
    Iterator(Owner rows, std::size_t at) : rows_(rows), at_(at) {}
    operator Iterator<true>() const { return {rows_, at_}; }

    reference operator*() const { return (*rows_)[at_]; }
    pointer operator->() const { return &(*rows_)[at_]; }
    reference operator[](difference_type n) const { return (*rows_)[offset(n)]; }
    Iterator& operator++() {
      ++at_;
      return *this;
    }
    Iterator operator++(int) {
      Iterator was = *this;
      ++at_;
      return was;
    }
    Iterator& operator--() {
      --at_;
      return *this;
    }
    Iterator operator--(int) {
      Iterator was = *this;
      --at_;
      return was;
    }
    Iterator& operator+=(difference_type n) {
      at_ = offset(n);
      return *this;
    }
    Iterator& operator-=(difference_type n) { return *this += -n; }
    friend Iterator operator+(Iterator i, difference_type n) { return i += n; }
    friend Iterator operator+(difference_type n, Iterator i) { return i += n; }
    friend Iterator operator-(Iterator i, difference_type n) { return i -= n; }
    friend difference_type operator-(const Iterator& a, const Iterator& b) {
      return static_cast<difference_type>(a.at_) - static_cast<difference_type>(b.at_);
    }
    friend bool operator==(const Iterator& a, const Iterator& b) { return a.at_ == b.at_; }
    friend auto operator<=>(const Iterator& a, const Iterator& b) { return a.at_ <=> b.at_; }

   private:
    std::size_t offset(difference_type n) const {
      return static_cast<std::size_t>(static_cast<difference_type>(at_) + n);
    }
    Owner rows_ = nullptr;
    std::size_t at_ = 0;
  };
  using value_type = Commit;
  using size_type = std::size_t;
  using difference_type = std::ptrdiff_t;
  using reference = Commit&;
  using const_reference = const Commit&;
  using iterator = Iterator<false>;
  using const_iterator = Iterator<true>;

  Rows() = default;
  // A copy keeps each block's room, so that it never moves either.
  Rows(const Rows& o) : size_(o.size_) {
    blocks_.reserve(o.blocks_.size());
    for (const auto& block : o.blocks_) {
      blocks_.emplace_back().reserve(kBlock);
      blocks_.back().assign(block.begin(), block.end());
    }
  }
  Rows& operator=(const Rows& o) {
    if (this != &o) *this = Rows(o);
    return *this;
  }
  Rows(Rows&&) noexcept = default;
  Rows& operator=(Rows&&) noexcept = default;
  ~Rows() = default;

  std::size_t size() const { return size_; }
  bool empty() const { return size_ == 0; }
  Commit& operator[](std::size_t i) { return blocks_[i / kBlock][i % kBlock]; }
  const Commit& operator[](std::size_t i) const { return blocks_[i / kBlock][i % kBlock]; }
  Commit& front() { return (*this)[0]; }
  const Commit& front() const { return (*this)[0]; }
  Commit& back() { return (*this)[size_ - 1]; }
  const Commit& back() const { return (*this)[size_ - 1]; }
  iterator begin() { return {this, 0}; }
  iterator end() { return {this, size_}; }
  const_iterator begin() const { return {this, 0}; }
  const_iterator end() const { return {this, size_}; }

  template <class... Args>
  Commit& emplace_back(Args&&... args) {
    if (size_ % kBlock == 0) blocks_.emplace_back().reserve(kBlock);
    ++size_;
    return blocks_.back().emplace_back(std::forward<Args>(args)...);
  }
  void push_back(Commit c) { emplace_back(std::move(c)); }
  // Keeps the first `count` rows, or adds empty ones up to `count`.
  void resize(std::size_t count) {
    for (; size_ > count; --size_) {
      blocks_.back().pop_back();
      if (blocks_.back().empty()) blocks_.pop_back();
    }
    while (size_ < count) emplace_back();
  }
  void clear() {
    blocks_.clear();
    size_ = 0;
  }

 private:
  // Each block holds kBlock rows but the last; none ever grows past kBlock,
  // so none is moved.
  std::vector<std::vector<Commit>> blocks_;
  std::size_t size_ = 0;
};

// What `load` lists, and the first commit it could not read, if any.
struct Loaded {
  Rows commits;
  // A commit that can't be read or parsed is left out and ends its line of
  // history like a parent beyond the listed commits; this holds the first
  // such error, so that it can be shown along with the rows.
  std::optional<Error> skipped;
};

// Where a walk starts when the command line names revisions: a commit named,
// whose history is listed, or a hidden one (`^x`, the left side of `a..b`),
// whose history is not. The walk takes them as git does: a commit named more
// than once counts once, in its first place, and hidden when any of its
// mentions is.
struct StartPoint {
  Oid id;
  bool hidden = false;
};
// The start points in the order named; nullopt: every reference and HEAD.
using Starts = std::optional<std::vector<StartPoint>>;

// Every commit reachable from a reference or HEAD (or from `starts`), newest
// committer time first (equal times in git's order), at most `limit` of
// them, with their labels and graph rows. Each stash entry (refs/stash and
// its reflog) is a start point too, labelled "stash@{N}", and its row is
// drawn from the commit it was made on alone: the commits holding its index
// and its untracked files are no rows. A reference to a tree or blob is no
// start point; a commit named in the repository's shallow list is taken to
// have no parents. With hidden start points the rows are git's for the same
// revisions: the hidden commits' history is walked until git would stop, and
// nothing it reaches is listed, nor drawn as a parent. With `paths`, only the
// walked commits that change something at one of them are kept, each drawn
// connected to its nearest kept ancestors (the limit still counts walked
// commits). Fails only when the references can't be listed.
Result<Loaded> load(const Repository& repo, std::size_t limit, const Paths& paths,
                    const Starts& starts = std::nullopt);

// How the thread that reads a walk's commits ahead of it (without a
// commit-graph) served the walk: objects it read that the walk took (hits),
// start points the walk read itself before the thread came to them (both
// read them at once, each a different one), objects the thread could not
// read (misses: the walk read them itself), and objects it read that the
// walk never took (wasted: read again, or not needed). For tests and
// benchmarks.
struct Reads {
  std::size_t hits = 0, starts_here = 0, misses = 0, wasted = 0;
};

// The History loaded a slice at a time, for a caller that shows the first
// rows while the rest are walked. Each step appends the rows that became
// final to the caller's list, in their order; a row never changes once
// handed out, except that its texts may come later: a commit the
// commit-graph holds is listed from the graph, and its summary, author and
// date are read by `tell` or by the steps after the walk. Without paths a
// row is final as soon as the walk takes its commit; with paths the rows
// come together at the end, since a commit's rewritten parents depend on
// the commits walked after it (and `extend` may give the rows handed out
// new lanes). `load` is the same run to its end.
class Loader {
 public:
  // Lists the references; the steps read the commits they name. `repo`
  // must stay open while the loader lives (moving it is fine).
  static Result<Loader> start(const Repository& repo, std::size_t limit, const Paths& paths,
                              const Starts& starts = std::nullopt);
  ~Loader();
  Loader(Loader&&) noexcept;
  Loader& operator=(Loader&&) noexcept;

  // Does about `budget` objects' worth of work: the start points first
  // (each reference, stash entry and HEAD one object, read unless the
  // commit-graph holds it), then the walk (each commit taken one, each
  // parent it reads one more), then (with paths) the test of which commits
  // touch them, a commit at a time, then the texts left out, a row at a
  // time. `out` holds exactly the rows this loader handed out so far.
  void step(Rows& out, std::size_t budget);
  // Whether every row is in the list; their texts may still be missing.
  bool listed() const;
  // Whether every row's texts are read too.
  bool done() const;
  // Whether the walk stopped at its limit with history left beyond it.
  bool more() const;
  // How many commits the walk has taken so far (with paths, also those that
  // do not touch them).
  std::size_t walked() const;
  // When there is more: lets the walk go on for `count` more commits where
  // it stopped, so that the rows handed out equal those of one walk with
  // both limits together, lanes and all. The steps go on as after start.
  // With paths the walked commits that touch them are appended once all
  // are tested, and the rows handed out before keep their places but take
  // the rows (rewritten parents and lanes) of the longer walk: a commit
  // walked now can be the nearest touching ancestor of one listed before.
  void extend(std::size_t count);
  // Reads now the texts of out[first, first + count) that are still empty.
  void tell(Rows& out, std::size_t first, std::size_t count);
  // How the reading thread served the walk so far (see Reads).
  Reads reads() const;
  // The first commit that could not be read (see Loaded::skipped), once.
  std::optional<Error> take_skipped();

 private:
  Loader();
  class Impl;
  std::unique_ptr<Impl> impl_;
};

// The texts describing one commit beyond its History row.
struct Details {
  std::string author;                    // "{name} <{email}>  {date}"
  std::optional<std::string> committer;  // absent when equal to author
  std::string message;                   // raw, as stored
  std::vector<std::string> parents;      // 8-digit ids, stored order
};

Result<Details> details(const Repository& repo, const Oid& id);

}  // namespace seltra::history
