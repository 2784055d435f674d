#include <git2.h>

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <string_view>
#include <utility>

#include "git2/handles.hpp"
#include "git2/references.hpp"
#include "history/commit_text.hpp"
#include "history/layout.hpp"
#include "history/limit.hpp"
#include "history/queue.hpp"
#include "history/records.hpp"
#include "history/source.hpp"
#include "objects/objects.hpp"
#include "seltra/history.hpp"
#include "seltra/text.hpp"

namespace seltra::history {
namespace {

constexpr std::string_view kCategories[] = {
    "refs/heads/",  "refs/tags/",      "refs/remotes/",  "refs/notes/",
    "refs/bisect/", "refs/rewritten/", "refs/worktree/",
};

// The commit walk: reads each commit once, only as far as its summary,
// queues it, and hands the commits out newest committer time first.
//
// The History rows are built while reading (in reading order) and moved out
// as their commits are taken.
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
  // and it is recorded when it is taken.
  void add_reference(std::string_view name, const Oid& start) {
    Oid id = start;
    for (int depth = 0;; ++depth) {
      if (const auto known = records_.find(id)) {
        if (records_.unreadable(*known)) return;
        if (!records_.unread(*known)) {
          labelled(*known, name);
          return;
        }
      }
      if (const auto queued = queue_from_graph(id)) {
        labelled(*queued, name);
        return;
      }
      const auto object = source_.fetch(id);
      if (!object) {
        // Dangling: no label. Only a missing object is that; anything else
        // is damage worth telling.
        if (!source_.missing()) records_.note(source_.take_error());
        return;
      }
      if (object->type == GIT_OBJECT_TAG) {
        const auto target = CommitSource::tag_target(object->body);
        if (!target || depth == CommitSource::kMaxTagDepth) return;  // can't be peeled: no label
        id = *target;
        continue;
      }
      if (object->type != GIT_OBJECT_COMMIT) return;
      if (const auto pushed = push(id, object->body)) labelled(*pushed, name);
      return;
    }
  }

  void add_head(const Oid& id) {
    if (const auto known = records_.find(id); known && !records_.unread(*known)) return;
    if (queue_from_graph(id)) return;
    if (const auto body = read(id)) push(id, *body);
  }

  // Takes up to `budget` more commits off the queue, newest first, and
  // calls `taken(dense id, row, parent dense ids)` for each. A parent that
  // can't be read is never queued: its line ends like that of a parent
  // beyond the limit. Returns false once the walk is over: `limit` commits
  // taken, or none left.
  template <class Taken>
  bool run(std::size_t budget, Taken&& taken) {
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
        }
      }
      if (!more) deferred_ = parents_;
      taken(id, records_.row(id), std::span<const std::uint32_t>(parents_));
    }
    return taken_ < limit_ && !queue_.empty();
  }

  // Whether history lies beyond the commits taken: commits still queued,
  // or parents of the last one, which the limit left unread.
  bool more() const {
    if (!queue_.empty()) return true;
    return std::any_of(deferred_.begin(), deferred_.end(),
                       [&](std::uint32_t p) { return records_.unread(p); });
  }
  // Lets `count` more commits be taken, where the walk stopped: the parents
  // the limit left unread are queued now, as the longer walk would have
  // queued them, so the rows equal those of one walk with the sum of limits.
  void extend(std::size_t count) {
    limit_ += count;
    for (const std::uint32_t p : deferred_) {
      if (!records_.unread(p)) continue;
      const Oid parent = records_.id_of(p);
      if (from_graph(parent)) continue;
      if (const auto body = read(parent)) push(parent, *body);
    }
    deferred_.clear();
  }

  // Gives the row of a commit taken (by its dense id and row) its labels
  // now, for a caller that moves it out later, after forget_labels.
  void label(std::uint32_t dense, std::uint32_t row) { add_labels(dense, row); }
  // Moves out the History row of a commit taken: its id, labels and, unless
  // untold, texts.
  Commit take_row(std::uint32_t dense, std::uint32_t row) {
    add_labels(dense, row);
    Commit c = std::move(records_.commit(row));
    records_.release(row);
    return c;
  }

  // The reference names that add_reference is given lie in `names`; about
  // `count` of them come.
  void name_references(std::string_view names, std::size_t count) {
    names_ = names.data();
    labelled_.reserve(count);
  }

  // Frees the labels waiting for rows, once no row is taken any more.
  void forget_labels() {
    std::vector<Labelled>().swap(labelled_);
    std::vector<std::uint32_t>().swap(labels_begin_);
    names_ = nullptr;
  }

  // Called once every reference is added: most of the commits they name lie
  // beyond the limit, so their labels are made only for the commits taken.
  // Sorts the notes by dense id, keeping the order of the references within
  // each (a counting sort: the dense ids so far are about one per
  // reference).
  void references_added() {
    labels_begin_.assign(std::size_t{records_.size()} + 1, 0);
    for (const Labelled& l : labelled_) ++labels_begin_[l.dense + 1];
    for (std::size_t d = 1; d < labels_begin_.size(); ++d) labels_begin_[d] += labels_begin_[d - 1];
    std::vector<Labelled> sorted(labelled_.size());
    std::vector<std::uint32_t> next(labels_begin_.begin(), labels_begin_.end() - 1);
    for (const Labelled& l : labelled_) sorted[next[l.dense]++] = l;
    labelled_.swap(sorted);
  }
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
  std::optional<Oid> tree_of(const Oid& id) const {
    if (const auto known = records_.row_of(id)) {
      if (auto tree = records_.tree(*known)) return tree;
    }
    return source_.graph_tree(id);
  }

  // Takes the parents, root trees and times of the commits the repository's
  // commit-graph holds from there, leaving their texts unread until
  // `complete` asks for them: for a limited load, which lists few of the
  // commits it walks.
  void use_graph() { source_.use_graph(); }

  // Drops the commit-graph's pages once the walk is done: what comes after
  // reads it only for a few parents beyond the walked commits, and would
  // otherwise keep all of it resident (a graph's commits lie in the order of
  // their ids, so a walk touches every page of it).
  void forget_graph_pages() const { source_.forget_graph_pages(); }

  // Without a commit-graph every commit taken is read: a second thread
  // reads them ahead, from the same start points, while this one builds
  // the rows. Given before the references are added.
  bool reads_every_commit() const { return !source_.graph(); }
  void read_ahead(std::vector<Oid> starts, std::optional<Oid> head) {
    source_.read_ahead(std::move(starts), head, limit_);
  }
  // Ends the reading ahead, once the walk is over.
  void stop_ahead() { source_.stop_ahead(); }

  // Reads the summary, author and date `use_graph` left out of `c`. A
  // commit that can't be read now keeps empty texts, and the error is kept.
  void tell(Commit& c) {
    const auto object = source_.fetch(c.id);
    if (!object) {
      records_.note(source_.take_error());
    } else if (object->type != GIT_OBJECT_COMMIT) {
      records_.note(CommitSource::not_a_commit(c.id, object->type));
    } else if (!commit_text::parse(object->body, header_)) {
      records_.note(malformed(c.id));
    } else {
      tell(c, header_);
    }
  }
  // The row of a commit read, by its dense id.
  std::uint32_t row(std::uint32_t dense) const { return records_.row(dense); }
  // The object id of a dense id of the graph.
  const Oid& id_of(std::uint32_t dense) const { return records_.id_of(dense); }

 private:
  static std::string label(std::string_view name) {
    for (std::string_view prefix : kCategories) {
      if (name.substr(0, prefix.size()) == prefix) {
        name.remove_prefix(prefix.size());
        break;
      }
    }
    return text::decode_lossy(name);
  }

  // Notes that reference `name`, which lies in names_, labels commit
  // `dense`.
  void labelled(std::uint32_t dense, std::string_view name) {
    labelled_.push_back({dense, static_cast<std::uint32_t>(name.data() - names_),
                         static_cast<std::uint32_t>(name.size())});
  }

  // Gives the row of a commit taken the labels of the references that name
  // it, in the order they were added, once.
  void add_labels(std::uint32_t dense, std::uint32_t row) {
    if (std::size_t{dense} + 1 >= labels_begin_.size()) return;
    for (std::uint32_t k = labels_begin_[dense]; k < labels_begin_[dense + 1]; ++k) {
      Labelled& l = labelled_[k];
      if (l.name_size == kGiven) continue;
      records_.commit(row).labels.push_back(label({names_ + l.name_at, l.name_size}));
      l.name_size = kGiven;
    }
  }

  // A commit's bytes, as far as the walk reads them; nullopt, with the
  // commit marked unreadable, when it can't be read or isn't a commit.
  std::optional<std::string_view> read(const Oid& id) {
    const auto body = source_.read_commit(id);
    if (!body) records_.mark_unreadable(id, source_.take_error());
    return body;
  }

  // Parses a commit read from the database, builds its History row and
  // queues it. Returns its dense id; nullopt, with the commit marked
  // unreadable, when it can't be parsed.
  std::optional<std::uint32_t> push(const Oid& id, std::string_view body) {
    const auto dense = record_read(id, body);
    if (dense) queue_.push(header_.committer_time, *dense);
    return dense;
  }

  // What push does but the queueing; header_ holds the commit's header.
  std::optional<std::uint32_t> record_read(const Oid& id, std::string_view body) {
    if (!commit_text::parse(body, header_)) {
      records_.mark_unreadable(id, malformed(id));
      return std::nullopt;
    }
    if (source_.shallow(id)) header_.parents.clear();
    const std::uint32_t dense = record(id, header_.parents, header_.tree);
    tell(records_.commit(records_.row(dense)), header_);
    return dense;
  }

  // Takes `id` from the commit-graph as `push` does from its object, with
  // its texts left empty; false when the graph doesn't hold it.
  bool from_graph(const Oid& id) {
    const auto entry = source_.from_graph(id);
    if (!entry) return false;
    const std::uint32_t dense = record(id, source_.graph_parents(), entry->tree);
    records_.mark_untold(records_.row(dense));
    queue_.push(entry->time, dense);
    return true;
  }

  // Queues `id` as held by the commit-graph, unrecorded until it is taken;
  // nullopt when the graph doesn't hold it. Returns its dense id.
  std::optional<std::uint32_t> queue_from_graph(const Oid& id) {
    const auto entry = source_.from_graph(id);
    if (!entry) return std::nullopt;
    const std::uint32_t dense = records_.mark_queued(id);
    queue_.push(entry->time, dense);
    return dense;
  }

  // Records a commit queue_from_graph queued, now that it is taken, from the
  // graph as from_graph does. The graph doesn't change while it is open,
  // but should it fail to give the commit now, its object is read instead;
  // false, with the commit marked unreadable, when that fails too.
  bool record_queued(std::uint32_t dense) {
    const Oid id = records_.id_of(dense);
    if (const auto entry = source_.from_graph(id)) {
      records_.mark_untold(records_.row(record(id, source_.graph_parents(), entry->tree)));
      return true;
    }
    const auto body = read(id);
    return body && record_read(id, *body);
  }

  // Records commit `id`, whose History row gets the id only, and starts
  // loading its parents, which are read soon, when it is taken off the
  // queue. Returns its dense id.
  std::uint32_t record(const Oid& id, std::span<const Oid> parents, const Oid& tree) {
    const std::uint32_t dense = records_.add(id, parents, tree);
    for (const Oid& parent : parents) source_.prefetch(parent);
    return dense;
  }

  // The texts of a History row from its commit's header.
  static void tell(Commit& c, const commit_text::Header& header) {
    c.summary = commit_text::summary(header.message);
    c.author = text::decode_lossy(header.author_name);
    if (header.author_time) c.date = commit_text::short_date(*header.author_time);
  }

  static Error malformed(const Oid& id) {
    return Error{"failed to parse commit " + id.hex() + ": malformed header"};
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
  };
  static constexpr std::uint32_t kGiven = 0xffffffff;
  std::vector<Labelled> labelled_;  // by dense id, from references_added on
  // Where the notes of each dense id start in labelled_, and end where the
  // next one's start; dense ids past its end have none.
  std::vector<std::uint32_t> labels_begin_;
  const char* names_ = nullptr;
  std::vector<std::uint32_t> parents_;
  std::vector<Oid> parent_ids_;          // of the commit being taken
  std::vector<std::uint32_t> deferred_;  // the parents of the last commit at the limit
};

}  // namespace

// A load in phases: the walk, which hands out each row as its commit is
// taken (an unlimited load) or collects the graph (a limited one); then,
// with paths, the touching test a slice of rows at a time and the rows
// that stay; then the texts the commit-graph left out.
class Loader::Impl {
 public:
  Impl(const Repository& repo, std::size_t limit, const Paths& paths, std::size_t starts)
      : reader_(repo.objects()), paths_(paths), walk_(repo.get(), reader_, limit, starts) {}

  // Keeps the names of `refs` for the labels.
  Status open(const Repository& repo, git2::References refs) {
    names_ = std::move(refs.names);
    if (auto opened = walk_.open(); !opened) return opened;
    walk_.use_graph();
    if (!paths_.empty()) walk_.keep_trees();
    walk_.name_references(names_, refs.entries.size());
    const auto head = repo.head();
    if (walk_.reads_every_commit()) {
      std::vector<Oid> starts;
      starts.reserve(refs.entries.size());
      for (const git2::References::Entry& ref : refs.entries)
        starts.push_back(ref.has_peeled ? ref.peeled : ref.target);
      walk_.read_ahead(std::move(starts), head);
    }
    for (const git2::References::Entry& ref : refs.entries)
      walk_.add_reference({names_.data() + ref.name_at, ref.name_size},
                          ref.has_peeled ? ref.peeled : ref.target);
    walk_.references_added();
    refs.entries = {};
    if (head) walk_.add_head(*head);
    return Ok{};
  }

  void step(std::vector<Commit>& out, std::size_t budget) {
    switch (phase_) {
      case Phase::Walking:
        if (!walk(out, budget)) {
          walk_.stop_ahead();
          walk_.forget_graph_pages();
          // Once no row can be taken any more (the walk can't be extended),
          // the references' names go before the texts are read.
          if (!more_possible()) {
            walk_.forget_labels();
            std::string().swap(names_);
          }
          phase_ = paths_.empty() ? Phase::Telling : Phase::Touching;
        }
        break;
      case Phase::Touching:
        if (!touch(budget)) {
          keep_touching(out);
          phase_ = Phase::Telling;
        }
        break;
      case Phase::Telling:
        for (; budget > 0 && telling_at_ < untold_.size(); ++telling_at_) {
          if (!untold_[telling_at_]) continue;
          tell_row(out, telling_at_);
          --budget;
        }
        if (telling_at_ == untold_.size()) {
          phase_ = Phase::Done;
          // Every object is read: the pack blocks make room for what comes
          // next.
          reader_.release_buffers();
        }
        break;
      case Phase::Done:
        break;
    }
  }

  bool listed() const { return phase_ == Phase::Telling || phase_ == Phase::Done; }
  bool done() const { return phase_ == Phase::Done; }
  bool more() const { return listed() && more_possible(); }
  // Whether the walk could be extended once the texts are read.
  bool more_possible() const { return walk_.more(); }
  void extend(std::size_t count) {
    if (!more()) return;
    walk_.extend(count);
    phase_ = Phase::Walking;
  }

  void tell(std::vector<Commit>& out, std::size_t first, std::size_t count) {
    const std::size_t end = std::min(untold_.size(), first + std::min(count, untold_.size()));
    for (std::size_t i = first; i < end; ++i)
      if (untold_[i]) tell_row(out, i);
  }

  std::optional<Error> take_skipped() { return walk_.take_problem(); }

 private:
  enum class Phase : std::uint8_t { Walking, Touching, Telling, Done };

  // Without paths each row is final, lanes and all, once its commit is
  // taken; with paths the walked commits wait for the touching test.
  bool walk(std::vector<Commit>& out, std::size_t budget) {
    if (!paths_.empty()) {
      return walk_.run(budget, [&](std::uint32_t id, std::uint32_t row, auto parents) {
        walk_.label(id, row);
        graph_.add(id, parents);
      });
    }
    return walk_.run(budget, [&](std::uint32_t id, std::uint32_t row, auto parents) {
      untold_.push_back(walk_.untold(row));
      Commit& c = out.emplace_back(walk_.take_row(id, row));
      c.row = lanes_.next(id, parents);
    });
  }

  // Runs the touching test on up to `budget` more walked commits; false
  // when all are done. Parents are compared as recorded, never rewritten.
  bool touch(std::size_t budget) {
    if (!trees_) {
      trees_.emplace(reader_, paths_, [this](const Oid& commit) { return walk_.tree_of(commit); });
      touched_.resize(graph_.id_count, false);
    }
    std::vector<Oid> parents;
    for (; budget > 0 && touched_at_ < graph_.size(); --budget, ++touched_at_) {
      const std::size_t r = touched_at_;
      parents.clear();
      for (std::uint32_t k = graph_.begin(r); k < graph_.ends[r]; ++k)
        parents.push_back(walk_.id_of(graph_.parents[k]));
      touched_[graph_.ids[r]] = trees_->touches(walk_.id_of(graph_.ids[r]), parents, paths_);
    }
    if (touched_at_ < graph_.size()) return true;
    trees_.reset();
    return false;
  }

  // Only the touching commits stay, connected to their nearest touching
  // ancestors. The rows of the commits walked since the last call are
  // moved out (the walk keeps every row in place while it keeps trees); the
  // rows handed out before stay where they are, but a walk that went on
  // can give them nearer ancestors, so every row's lanes are laid out
  // again over the whole graph walked.
  void keep_touching(std::vector<Commit>& out) {
    for (; kept_at_ < graph_.size(); ++kept_at_) {
      const std::uint32_t id = graph_.ids[kept_at_];
      if (!touched_[id]) continue;
      const std::uint32_t row = walk_.row(id);
      untold_.push_back(walk_.untold(row));
      out.push_back(walk_.take_row(id, row));
    }
    const Graph kept = simplify(graph_, touched_);
    Lanes lanes(kept.id_count);
    for (std::size_t r = 0; r < kept.size() && r < out.size(); ++r) {
      const std::uint32_t begin = kept.begin(r);
      out[r].row =
          lanes.next(kept.ids[r], std::span(kept.parents).subspan(begin, kept.ends[r] - begin));
    }
    if (!more_possible()) {
      graph_ = Graph{};
      touched_ = {};
    }
  }

  void tell_row(std::vector<Commit>& out, std::size_t i) {
    untold_[i] = false;
    if (i < out.size()) walk_.tell(out[i]);
  }

  objects::Reader& reader_;
  Paths paths_;
  std::string names_;  // of the references, which the walk's labels view
  Walk walk_;
  Phase phase_ = Phase::Walking;
  Lanes lanes_{0};
  std::vector<bool> untold_;  // per row handed out
  std::size_t telling_at_ = 0;
  // With paths:
  Graph graph_;
  std::optional<Trees> trees_;
  std::vector<bool> touched_;  // by dense id
  std::size_t kept_at_ = 0;    // the graph's rows moved out or passed over
  std::size_t touched_at_ = 0;
};

Result<Loader> Loader::start(const Repository& repo, std::size_t limit, const Paths& paths) {
  auto refs = git2::list_references(repo.get());
  if (!refs) return refs.take_error();
  Loader loader;
  loader.impl_ = std::make_unique<Impl>(repo, limit, paths, refs->entries.size() + 1);
  if (auto opened = loader.impl_->open(repo, std::move(*refs)); !opened) return opened.take_error();
  return loader;
}

Loader::Loader() = default;
Loader::~Loader() = default;
Loader::Loader(Loader&&) noexcept = default;
Loader& Loader::operator=(Loader&&) noexcept = default;

void Loader::step(std::vector<Commit>& out, std::size_t budget) {
  impl_->step(out, budget);
}
bool Loader::listed() const {
  return impl_->listed();
}
bool Loader::done() const {
  return impl_->done();
}
bool Loader::more() const {
  return impl_->more();
}
void Loader::extend(std::size_t count) {
  impl_->extend(count);
}
void Loader::tell(std::vector<Commit>& out, std::size_t first, std::size_t count) {
  impl_->tell(out, first, count);
}
std::optional<Error> Loader::take_skipped() {
  return impl_->take_skipped();
}

Result<Loaded> load(const Repository& repo, std::size_t limit, const Paths& paths) {
  auto loader = Loader::start(repo, limit, paths);
  if (!loader) return loader.take_error();
  Loaded loaded;
  while (!loader->done()) loader->step(loaded.commits, std::numeric_limits<std::size_t>::max());
  loaded.skipped = loader->take_skipped();
  return loaded;
}

}  // namespace seltra::history
