#pragma once
// The commit walk: reads each commit once, only as far as its summary,
// queues it, and hands the commits out newest committer time first.
//
// The History rows are built while reading (in reading order) and moved out
// as their commits are taken.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "commit_text/commit_text.hpp"
#include "history/queue.hpp"
#include "history/records.hpp"
#include "history/source.hpp"
#include "objects/objects.hpp"
#include "seltra/history.hpp"
#include "seltra/oid.hpp"
#include "seltra/result.hpp"

namespace seltra::history {

class Walk {
 public:
  // `starts` is the number of start points, which are all read up front.
  // Besides the walked commits, the start points and the parents still
  // queued at the end (about one per open lane) are read.
  Walk(git_repository* repo, objects::Reader& packs, std::size_t limit, std::size_t starts)
      : source_(repo, packs),
        limit_(limit),
        records_(std::min<std::size_t>(limit, 1 << 20) + starts + 4096) {}

  Status open() { return source_.open(); }

  // Reads the reference's object, following tags, and labels the commit it
  // ends at. A reference that ends at a tree, a blob or nothing has no
  // commit to label and is skipped silently; one whose commit can't be read
  // is skipped too, and the error kept. A commit the commit-graph holds is
  // only queued: with many references most of them lie beyond the limit,
  // and it is recorded when it is taken. The references may come in any
  // order (the reading thread's): `place` is the reference's in the listing,
  // which orders its label among the commit's and, once every reference is
  // added, its commit in the queue (equal times come out in git's order).
  void add_reference(std::string_view name, const Oid& start, std::size_t place);
  void add_head(const Oid& id);

  // For a walk from the revisions named: labels the commit `target` names
  // (`peel`: through the tags it may be) without starting there. A target
  // that is no commit labels nothing that is ever a row.
  void add_label(std::string_view name, const Oid& target, bool peel);
  // Starts the walk at the commits named, in their order, after the labels
  // (see StartPoint). With hidden ones the walk is git's for revisions that
  // hide commits: every commit is taken, hidden or not, until only hidden
  // ones are queued (and a few more, as git goes on), and only then are the
  // rows handed out, those found hidden by then left out: a hidden commit can
  // reach one taken earlier (clock skew).
  void add_starts(std::span<const StartPoint> starts);
  // The commit a start point ends at, its tags followed; nullopt when it
  // ends at no commit.
  std::optional<Oid> peel(const Oid& start);
  // Whether a commit is hidden: reached from a hidden start point.
  bool hidden(std::uint32_t dense) const {
    return dense < marks_.size() && (marks_[dense] & kHidden);
  }

  // The row of commit `id`, once recorded, has its first parent only (none
  // for a root): a stash entry's, whose other parents hold its index and its
  // untracked files. Given before the commit is added.
  void keep_first_parent(const Oid& id) { first_parent_only_.insert(id); }

  // Takes more commits off the queue, newest first, while `budget` lasts
  // (each commit taken costs one, and each parent it reads one more), and
  // calls `taken(dense id, row, parent dense ids)` for each. A parent that
  // can't be read is never queued: its line ends like that of a parent
  // beyond the limit. Returns false once the walk is over: `limit` commits
  // taken, or none left.
  template <class Taken>
  bool run(std::size_t budget, Taken&& taken);
  // run() while hidden commits are walked.
  template <class Taken>
  bool run_hiding(std::size_t budget, Taken&& taken);

  // Whether history lies beyond the commits taken: commits still queued,
  // or parents of the last one, which the limit left unread.
  bool more() const;
  // The commits taken so far.
  std::size_t taken() const { return taken_; }
  // Lets `count` more commits be taken, where the walk stopped: the parents
  // the limit left unread are queued now, as the longer walk would have
  // queued them, so the rows equal those of one walk with the sum of limits.
  void extend(std::size_t count);

  // Gives the row of a commit taken (by its dense id and row) its labels
  // now, for a caller that moves it out later, after forget_labels.
  void label(std::uint32_t dense, std::uint32_t row) { add_labels(dense, row); }
  // Moves out the History row of a commit taken: its id, labels and, unless
  // untold, texts.
  Commit take_row(std::uint32_t dense, std::uint32_t row);

  // The reference names that add_reference is given lie in `names`; about
  // `count` of them come.
  void name_references(std::string_view names, std::size_t count) {
    names_ = names.data();
    labelled_.reserve(count);
  }

  // Frees the labels waiting for rows, once no row is taken any more.
  void forget_labels();

  // Called once every reference is added: most of the commits they name lie
  // beyond the limit, so their labels are made only for the commits taken.
  // Sorts the notes by dense id and, within each, by the references' order
  // in the listing; queues the references' commits in the listing's order.
  void references_added();
  // Whether the texts of a row were left for `tell`.
  bool untold(std::uint32_t row) const { return records_.untold(row); }
  bool untold(const Oid& id) const {
    const auto at = records_.row_of(id);
    return at && records_.untold(*at);
  }

  // The first error met while reading commits.
  std::optional<Error> take_problem() { return records_.take_problem(); }

  // Keeps the root tree of every commit read, for tree_of.
  void keep_trees() { records_.keep_trees(); }
  // The root tree of a commit read and parsed (with keep_trees) or held by
  // the commit-graph (with use_graph), or nullopt.
  std::optional<Oid> tree_of(const Oid& id) const;

  // Takes the parents, root trees and times of the commits the repository's
  // commit-graph holds from there, leaving their texts unread until
  // `complete` asks for them: for a limited load, which lists few of the
  // commits it walks.
  void use_graph() { source_.use_graph(); }
  // With use_graph: reads its changed-path filters for `paths`, for
  // `unchanged`.
  void use_path_filters(const Paths& paths) { source_.use_path_filters(paths); }
  // Whether the commit-graph's filters say that commit `id` changes nothing
  // at the paths against its first parent (see CommitSource::unchanged).
  bool unchanged(const Oid& id) const { return source_.unchanged(id); }

  // Drops the commit-graph's pages once the walk is done: what comes after
  // reads it only for a few parents beyond the walked commits, and would
  // otherwise keep all of it resident (a graph's commits lie in the order of
  // their ids, so a walk touches every page of it).
  void forget_graph_pages() const { source_.forget_graph_pages(); }

  // Without a commit-graph every commit taken is read: a second thread
  // reads them ahead, from the same start points, while this one builds
  // the rows. Given before the references are added.
  bool reads_every_commit() const { return !source_.graph(); }
  // `beyond_limit`: the walk hides commits, and takes more than its limit.
  void read_ahead(std::vector<Oid> starts, std::optional<Oid> head, bool beyond_limit = false) {
    source_.read_ahead(std::move(starts), head,
                       beyond_limit ? std::numeric_limits<std::size_t>::max() : limit_,
                       first_parent_only_);
  }
  // Ends the reading ahead, once the walk is over.
  void stop_ahead() { source_.stop_ahead(); }
  // Whether a thread reads ahead, and the place of the reference it has
  // for add_reference next (see objects::Reader::Ahead::next_start).
  bool reads_ahead() const { return source_.reads_ahead(); }
  std::optional<std::size_t> next_start() { return source_.next_start(); }
  // Every start point is added (references_added and add_head, or
  // add_starts): the reading thread's walk starts from here.
  void starts_read();
  Reads reads() const { return source_.reads(); }

  // Reads the summary, author and date `use_graph` left out of `c`. A
  // commit that can't be read now keeps empty texts, and the error is kept.
  void tell(Commit& c);
  // The row of a commit read, by its dense id.
  std::uint32_t row(std::uint32_t dense) const { return records_.row(dense); }
  // The object id of a dense id of the graph.
  const Oid& id_of(std::uint32_t dense) const { return records_.id_of(dense); }

 private:
  static std::string label(std::string_view name);

  // Notes that reference `name`, which lies in names_ and comes at `place`
  // in the listing, labels commit `dense`.
  void labelled(std::uint32_t dense, std::string_view name, std::size_t place) {
    labelled_.push_back({dense, static_cast<std::uint32_t>(name.data() - names_),
                         static_cast<std::uint32_t>(name.size()),
                         static_cast<std::uint32_t>(place)});
  }

  // Gives the row of a commit taken the labels of the references that name
  // it, in the order they were added, once.
  void add_labels(std::uint32_t dense, std::uint32_t row);

  // A commit's bytes, as far as the walk reads them; nullopt, with the
  // commit marked unreadable, when it can't be read or isn't a commit.
  std::optional<std::string_view> read(const Oid& id);

  // Parses a commit read from the database, builds its History row and
  // queues it. Returns its dense id; nullopt, with the commit marked
  // unreadable, when it can't be parsed.
  std::optional<std::uint32_t> push(const Oid& id, std::string_view body);

  // What push does but the queueing; header_ holds the commit's header.
  std::optional<std::uint32_t> record_read(const Oid& id, std::string_view body);

  // Takes `id` from the commit-graph as `push` does from its object, with
  // its texts left empty; false when the graph doesn't hold it.
  bool from_graph(const Oid& id);

  // Queues `id` as held by the commit-graph, unrecorded until it is taken;
  // nullopt when the graph doesn't hold it. Returns its dense id.
  std::optional<std::uint32_t> queue_from_graph(const Oid& id);

  // Records a commit queue_from_graph queued, now that it is taken, from the
  // graph as from_graph does. The graph doesn't change while it is open,
  // but should it fail to give the commit now, its object is read instead;
  // false, with the commit marked unreadable, when that fails too.
  bool record_queued(std::uint32_t dense);

  // Records commit `id`, whose History row gets the id only, and starts
  // loading its parents, which are read soon, when it is taken off the
  // queue. Returns its dense id.
  std::uint32_t record(const Oid& id, std::span<const Oid> parents, const Oid& tree);

  // The texts of a History row from its commit's header.
  static void tell(Commit& c, const commit_text::Header& header);

  static Error malformed(const Oid& id);

  // Every queue_.push goes through here: while hiding, the queue's commits
  // that are not hidden are counted.
  void enqueue(std::int64_t time, std::uint32_t dense);
  // The walk of hidden commits: git's, until nothing but hidden commits is
  // queued for kSlop commits in a row. Takes one commit off the queue.
  void hide_step();
  // Whether the walk still goes on after a hidden commit: git's rule.
  int still_interesting() const;
  // Marks `dense` hidden, and every recorded commit it leads to.
  void hide(std::uint32_t dense);
  std::uint8_t& mark(std::uint32_t dense) {
    if (dense >= marks_.size()) marks_.resize(std::size_t{dense} + 1 + marks_.size() / 2, 0);
    return marks_[dense];
  }

  CommitSource source_;
  std::size_t limit_;
  std::size_t taken_ = 0;
  Records records_;
  Queue queue_;
  commit_text::Header header_;
  // A commit's dense id and the place in names_ of a reference that names
  // it; a label given is marked, so that it is given once. The names are
  // the caller's, alive while the walk is.
  struct Labelled {
    std::uint32_t dense;
    std::uint32_t name_at;
    std::uint32_t name_size;  // kGiven once given
    std::uint32_t place;      // the reference's in the listing
  };
  static constexpr std::uint32_t kGiven = 0xffffffff;
  std::vector<Labelled> labelled_;  // by dense id, from references_added on
  // The commit each reference (by its place) ends at, and its time, queued
  // in that order once every reference is added; none: no commit.
  struct Pending {
    std::uint32_t dense = 0;
    std::int64_t time = 0;
    bool set = false;
  };
  std::vector<Pending> pending_;
  // What the queue was given before the walk began, in order: for the
  // reading thread's walk.
  std::vector<std::pair<std::int64_t, std::uint32_t>> queued_first_;
  bool begun_ = false;
  // Where the notes of each dense id start in labelled_, and end where the
  // next one's start; dense ids past its end have none.
  std::vector<std::uint32_t> labels_begin_;
  const char* names_ = nullptr;
  std::vector<std::uint32_t> parents_;
  std::vector<Oid> parent_ids_;          // of the commit being taken
  std::vector<std::uint32_t> deferred_;  // the parents of the last commit at the limit
  std::unordered_set<Oid> first_parent_only_;

  // While hiding (some start point is hidden):
  static constexpr std::uint8_t kHidden = 1, kQueued = 2;
  static constexpr int kSlop = 5;  // git's
  bool hiding_ = false;
  bool hidden_walked_ = false;       // the walk of hidden commits is over
  std::vector<std::uint8_t> marks_;  // by dense id
  std::size_t shown_queued_ = 0;     // queued commits not hidden
  int slop_ = kSlop;
  std::int64_t shown_time_ = std::numeric_limits<std::int64_t>::max();  // of the last one taken
  std::vector<std::uint32_t> shown_;  // taken while not hidden, in order
  std::size_t shown_at_ = 0;          // the next of shown_ to hand out
  std::vector<std::uint32_t> hiding_stack_;
};

template <class Taken>
bool Walk::run(std::size_t budget, Taken&& taken) {
  if (hiding_) return run_hiding(budget, std::forward<Taken>(taken));
  while (budget > 0 && taken_ < limit_ && !queue_.empty()) {
    const std::uint32_t id = queue_.pop();
    if (records_.queued(id) && !record_queued(id)) continue;
    --budget;
    ++taken_;
    // The last commit's parents are never taken off the queue: they need
    // an id for their lanes but no reading.
    const bool more = taken_ < limit_;
    parents_.clear();
    // Reading a parent adds commits, which can move the parents' room.
    const auto recorded = records_.parents(id);
    parent_ids_.assign(recorded.begin(), recorded.end());
    for (const Oid& parent : parent_ids_) {
      const std::uint32_t p = records_.intern(parent);
      parents_.push_back(p);
      if (more && records_.unread(p) && !from_graph(parent)) {
        if (const auto body = read(parent)) push(parent, *body);
        if (budget > 0) --budget;  // an object read
      }
    }
    if (!more) deferred_ = parents_;
    taken(id, records_.row(id), std::span<const std::uint32_t>(parents_));
  }
  return taken_ < limit_ && !queue_.empty();
}

template <class Taken>
bool Walk::run_hiding(std::size_t budget, Taken&& taken) {
  for (; budget > 0 && !hidden_walked_; --budget) hide_step();
  while (shown_at_ < shown_.size() && hidden(shown_[shown_at_])) ++shown_at_;
  while (budget > 0 && taken_ < limit_ && shown_at_ < shown_.size()) {
    const std::uint32_t id = shown_[shown_at_++];
    --budget;
    ++taken_;
    parents_.clear();
    for (const Oid& parent : records_.parents(id)) parents_.push_back(records_.intern(parent));
    taken(id, records_.row(id), std::span<const std::uint32_t>(parents_));
    while (shown_at_ < shown_.size() && hidden(shown_[shown_at_])) ++shown_at_;
  }
  return !hidden_walked_ || (taken_ < limit_ && shown_at_ < shown_.size());
}

}  // namespace seltra::history
