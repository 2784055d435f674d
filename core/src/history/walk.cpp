#include <git2.h>

#include <algorithm>
#include <fstream>
#include <limits>
#include <queue>
#include <span>
#include <string_view>
#include <unordered_set>
#include <utility>

#include "base/hash_index.hpp"
#include "git2/handles.hpp"
#include "history/commit_text.hpp"
#include "history/layout.hpp"
#include "history/limit.hpp"
#include "objects/commit_graph.hpp"
#include "objects/objects.hpp"
#include "seltra/history.hpp"
#include "seltra/text.hpp"

namespace seltra::history {
namespace {

constexpr std::string_view kCategories[] = {
    "refs/heads/",  "refs/tags/",      "refs/remotes/",  "refs/notes/",
    "refs/bisect/", "refs/rewritten/", "refs/worktree/",
};

// One listed reference: its full name and the id it names directly, plus the
// fully peeled id when the reference store already knows it.
struct Listed {
  std::string name;
  Oid target;
  std::optional<Oid> peeled;
};

// Every reference under refs/, sorted by full name. Entries that can't be
// read or resolved are left out.
Result<std::vector<Listed>> list_references(git_repository* repo) {
  std::vector<Listed> out;
  auto listing = git2::each_reference(repo, git_reference_next, [&](git_reference* raw_ref) {
    git2::Reference ref(raw_ref);
    git2::Reference resolved;
    const git_reference* direct = ref.get();
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
      git_reference* raw_resolved = nullptr;
      if (git_reference_resolve(&raw_resolved, ref.get()) < 0) return;
      resolved.reset(raw_resolved);
      direct = resolved.get();
    }
    const git_oid* target = git_reference_target(direct);
    if (!target) return;
    Listed listed{git_reference_name(ref.get()), Oid::from(*target), std::nullopt};
    if (const git_oid* peeled = git_reference_target_peel(direct))
      listed.peeled = Oid::from(*peeled);
    out.push_back(std::move(listed));
  });
  if (!listing) return listing.take_error();
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// Whether the configuration lets commits be read from the commit-graph
// (core.commitGraph, true unless set otherwise).
bool graph_allowed(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    return false;
  }
  git2::Config config(raw);
  int on = 1;
  if (git_config_get_bool(&on, config.get(), "core.commitGraph") < 0) {
    git_error_clear();
    return true;
  }
  return on != 0;
}

constexpr std::uint32_t kUnread = std::numeric_limits<std::uint32_t>::max();
constexpr std::uint32_t kUnreadable = kUnread - 1;

// What the walk keeps of one commit, indexed by dense id. Ids that are only
// known as parents are never read and keep `commit` at kUnread; commits that
// could not be read or parsed get kUnreadable, so that they are tried once.
struct Record {
  Oid id;
  std::uint32_t commit = kUnread;                    // into Walk::commits_
  std::uint32_t parents_begin = 0, parents_end = 0;  // into Walk::parent_ids_
};

// Dense ids by object id. The index grows at three quarters full: it is live
// at the load's peak of memory, and its tags keep longer probes cheap.
class IdIndex {
  static auto same(const Oid& id, const std::vector<Record>& records) {
    return [&id, &records](std::uint32_t r) { return records[r].id == id; };
  }

 public:
  // The record index of `id`, adding a record for it when it has none.
  std::uint32_t intern(const Oid& id, std::vector<Record>& records) {
    return table_.find_or_insert(OidHash{}(id), same(id, records), [&] {
      records.emplace_back().id = id;
      return static_cast<std::uint32_t>(records.size() - 1);
    });
  }

  std::optional<std::uint32_t> find(const Oid& id, const std::vector<Record>& records) const {
    return table_.find(OidHash{}(id), same(id, records));
  }

  // Starts loading the slot where a lookup of `id` begins.
  void prefetch(const Oid& id) const { table_.prefetch(OidHash{}(id)); }

  void reserve(std::size_t count) { table_.reserve(count); }

 private:
  base::HashIndex<3, 4> table_;
};

// The commit walk: reads each commit once, only as far as its summary, from
// the pack that stores it whole (objects.hpp) or else through libgit2's object
// database, and hands them out newest committer time first. Commits with
// equal times come out in the order they were queued, which is git's order.
//
// The History rows are built while reading (in reading order) and put in
// walk order at the end, so that no second copy of them is ever needed.
class Walk {
 public:
  // Tags of tags are followed this deep; a longer chain counts as unpeelable.
  static constexpr int kMaxTagDepth = 64;

  // `starts` is the number of start points, which are all read up front.
  Walk(git_repository* repo, objects::Reader& packs, std::size_t limit, std::size_t starts)
      : repo_(repo), packs_(packs), limit_(limit) {
    // Besides the walked commits, the start points and the parents still
    // queued at the end (about one per open lane) are read. Room for all of
    // them up front keeps the vectors from doubling (and being copied) at the
    // end; capacity that is never written costs no memory.
    const std::size_t expected = std::min<std::size_t>(limit, 1 << 20) + starts + 4096;
    records_.reserve(expected);
    commits_.reserve(expected);
    parent_ids_.reserve(expected + expected / 4);
    index_.reserve(expected);
  }

  Status open() {
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo_) < 0)
      return git2::last_error("could not open the object database");
    odb_.reset(raw);
    read_shallow();
    return Ok{};
  }

  // Reads the reference's object, following tags, and labels the commit it
  // ends at. A reference that ends at a tree, a blob or nothing has no
  // commit to label and is skipped silently; one whose commit can't be read
  // is skipped too, and the error kept.
  void add_reference(const Listed& ref) {
    Oid id = ref.peeled.value_or(ref.target);
    for (int depth = 0;; ++depth) {
      if (const auto known = read_commit(id)) {
        commits_[*known].labels.push_back(label(ref.name));
        return;
      }
      if (tried(id)) return;
      if (const auto listed = from_graph(id)) {
        commits_[*listed].labels.push_back(label(ref.name));
        return;
      }
      const auto object = fetch(id);
      if (!object) {
        // Dangling: no label. Only a missing object is that; anything else
        // is damage worth telling.
        if (unread_.code != GIT_ENOTFOUND) note(std::move(unread_.error));
        return;
      }
      if (object->type == GIT_OBJECT_TAG) {
        const auto target = tag_target(object->body);
        if (!target || depth == kMaxTagDepth) return;  // can't be peeled: no label
        id = *target;
        continue;
      }
      if (object->type != GIT_OBJECT_COMMIT) return;
      if (const auto pushed = push(id, object->body))
        commits_[*pushed].labels.push_back(label(ref.name));
      return;
    }
  }

  void add_head(const Oid& id) {
    if (read_commit(id) || tried(id) || from_graph(id)) return;
    if (const auto body = read(id)) push(id, *body);
  }

  // Takes up to `limit` commits off the queue, newest first. `graph` gets
  // one entry per commit taken. A parent that can't be read is never
  // queued: its line ends like that of a parent beyond the limit.
  void run(Graph& graph) {
    std::vector<std::uint32_t> parents;
    while (graph.size() < limit_ && !queue_.empty()) {
      const std::uint32_t id = queue_.top().id;
      queue_.pop();
      order_.push_back(records_[id].commit);
      // The last commit's parents are never taken off the queue: they need
      // an id for their lanes but no reading.
      const bool more = graph.size() + 1 < limit_;
      parents.clear();
      // Reading parents grows records_: keep indices, not references.
      const std::uint32_t begin = records_[id].parents_begin, end = records_[id].parents_end;
      for (std::uint32_t k = begin; k < end; ++k) {
        const Oid parent = parent_ids_[k];
        const std::uint32_t p = intern(parent);
        parents.push_back(p);
        if (more && records_[p].commit == kUnread && !from_graph(parent)) {
          if (const auto body = read(parent)) push(parent, *body);
        }
      }
      graph.add(id, parents);
    }
  }

  // The first error met while reading commits.
  std::optional<Error> take_problem() { return std::move(problem_); }

  // Keeps the root tree of every commit read, for tree_of.
  void keep_trees() { keep_trees_ = true; }
  // The root tree of a commit read and parsed (with keep_trees) or held by
  // the commit-graph (with use_graph), or nullopt.
  std::optional<Oid> tree_of(const Oid& id) const {
    if (const auto known = read_commit(id); known && *known < trees_.size()) return trees_[*known];
    std::vector<Oid> parents;
    if (graph_) {
      if (const auto entry = graph_->find(id, parents)) return entry->tree;
    }
    return std::nullopt;
  }

  // Takes the parents, root trees and times of the commits the repository's
  // commit-graph holds from there, leaving their texts unread until
  // `complete` asks for them: for a limited load, which lists few of the
  // commits it walks.
  void use_graph() {
    const char* common = git_repository_commondir(repo_);
    if (!common || !graph_allowed(repo_)) return;
    std::string objects_dir = common;
    if (!objects_dir.empty() && objects_dir.back() != '/') objects_dir += '/';
    graph_ = objects::CommitGraph::open(objects_dir + "objects");
  }

  // Drops the commit-graph's pages once the walk is done: what comes after
  // reads it only for a few parents beyond the walked commits, and would
  // otherwise keep all of it resident (a graph's commits lie in the order of
  // their ids, so a walk touches every page of it).
  void forget_graph_pages() const {
    if (graph_) graph_->forget_pages();
  }

  // Reads the summaries, authors and dates `use_graph` left out, of
  // `commits` only. A commit that can't be read now keeps empty texts, and
  // the error is kept.
  void complete(std::vector<Commit>& commits) {
    for (Commit& c : commits) {
      const auto at = read_commit(c.id);
      if (!at || *at >= untold_.size() || !untold_[*at]) continue;
      const auto object = fetch(c.id);
      if (!object) {
        note(std::move(unread_.error));
      } else if (object->type != GIT_OBJECT_COMMIT) {
        note(not_a_commit(c.id, object->type));
      } else if (!commit_text::parse(object->body, header_)) {
        note(malformed(c.id));
      } else {
        tell(c, header_);
      }
    }
  }
  // The object id of a dense id of the graph.
  const Oid& id_of(std::uint32_t dense) const { return records_[dense].id; }

  // The commits taken off the queue, in walk order; the rest are dropped.
  std::vector<Commit> take_commits() {
    // Move commits_[order_[i]] to position i by following the cycles of the
    // permutation; positions past the walked ones take the unwalked commits.
    std::vector<std::uint32_t> from = order_;
    std::vector<bool> used(commits_.size());
    for (std::uint32_t c : order_) used[c] = true;
    for (std::uint32_t c = 0; c < commits_.size(); ++c)
      if (!used[c]) from.push_back(c);
    std::vector<bool> done(commits_.size());
    for (std::size_t start = 0; start < commits_.size(); ++start) {
      if (done[start]) continue;
      Commit held = std::move(commits_[start]);
      std::size_t at = start;
      for (;;) {
        done[at] = true;
        const std::size_t next = from[at];
        if (next == start) {
          commits_[at] = std::move(held);
          break;
        }
        commits_[at] = std::move(commits_[next]);
        at = next;
      }
    }
    commits_.resize(order_.size());
    return std::move(commits_);
  }

 private:
  struct Queued {
    std::int64_t time;
    std::uint64_t seq;
    std::uint32_t id;
    // std::priority_queue pops the largest: the newest, then the first queued.
    bool operator<(const Queued& o) const { return time != o.time ? time < o.time : seq > o.seq; }
  };

  static std::string label(std::string_view name) {
    for (std::string_view prefix : kCategories) {
      if (name.substr(0, prefix.size()) == prefix) {
        name.remove_prefix(prefix.size());
        break;
      }
    }
    return text::decode_lossy(name);
  }

  // The id a tag object names: its first line, "object " and 40 digits.
  static constexpr std::size_t kTagTargetEnd = 47;
  static std::optional<Oid> tag_target(std::string_view body) {
    if (body.substr(0, 7) != "object ") return std::nullopt;
    return Oid::parse(body.substr(7, 40));
  }

  // What the walk reads of an object from a pack: of a commit its header
  // and summary, of a tag the id it names, of anything else only its type.
  static bool enough(git_object_t type, std::string_view prefix) {
    if (type == GIT_OBJECT_COMMIT) return commit_text::holds_summary(prefix);
    if (type == GIT_OBJECT_TAG) return prefix.size() >= kTagTargetEnd;
    return true;
  }

  static Error not_a_commit(const Oid& id, git_object_t type) {
    return Error{"object " + id.hex() + " is a " + git_object_type2string(type) + ", not a commit"};
  }

  void note(Error error) {
    if (!problem_) problem_ = std::move(error);
  }

  // The index of the commit in commits_ when it was read already.
  std::optional<std::uint32_t> read_commit(const Oid& id) const {
    const auto known = index_.find(id, records_);
    if (!known || records_[*known].commit >= kUnreadable) return std::nullopt;
    return records_[*known].commit;
  }

  // True when reading `id` as a commit failed before.
  bool tried(const Oid& id) const {
    const auto known = index_.find(id, records_);
    return known && records_[*known].commit == kUnreadable;
  }

  void mark_unreadable(const Oid& id, Error error) {
    records_[intern(id)].commit = kUnreadable;
    note(std::move(error));
  }

  // The commits of the repository's shallow list: their parents were left
  // out of the clone, and git takes them as root commits.
  void read_shallow() {
    const char* common = git_repository_commondir(repo_);
    if (!common) return;
    std::string path = common;
    if (!path.empty() && path.back() != '/') path += '/';
    std::ifstream in(path + "shallow");
    for (std::string line; std::getline(in, line);)
      if (const auto id = Oid::parse(line)) shallow_.insert(*id);
  }

  // An object's type and as much of its bytes as `enough` asks for, valid
  // until the next fetch: from a pack when one stores it whole, through
  // libgit2 otherwise. nullopt when libgit2 can't read it either (its error
  // is then the last one).
  struct Fetched {
    git_object_t type;
    std::string_view body;
  };
  // When a fetch fails: libgit2's code (GIT_ENOTFOUND for a missing object)
  // and its error.
  struct Unread {
    int code = 0;
    Error error;
  };
  std::optional<Fetched> fetch(const Oid& id) {
    if (const auto object = packs_.read_prefix(id, &enough))
      return Fetched{object->type, object->bytes};
    git_odb_object* raw = nullptr;
    if (const int rc = git_odb_read(&raw, odb_.get(), id.raw()); rc < 0) {
      unread_ = Unread{rc, git2::last_error("could not read a commit")};
      return std::nullopt;
    }
    held_.reset(raw);
    return Fetched{git_odb_object_type(raw),
                   {static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)}};
  }

  // A commit's bytes, as far as the walk reads them; nullopt, with the
  // commit marked unreadable, when it can't be read or isn't a commit.
  std::optional<std::string_view> read(const Oid& id) {
    const auto object = fetch(id);
    if (!object) {
      mark_unreadable(id, std::move(unread_.error));
      return std::nullopt;
    }
    if (object->type != GIT_OBJECT_COMMIT) {
      mark_unreadable(id, not_a_commit(id, object->type));
      return std::nullopt;
    }
    return object->body;
  }

  std::uint32_t intern(const Oid& id) { return index_.intern(id, records_); }

  // Parses a commit read from the database, builds its History row and
  // queues it. Returns the row's index in commits_; nullopt, with the commit
  // marked unreadable, when it can't be parsed.
  std::optional<std::uint32_t> push(const Oid& id, std::string_view body) {
    if (!commit_text::parse(body, header_)) {
      mark_unreadable(id, malformed(id));
      return std::nullopt;
    }
    if (!shallow_.empty() && shallow_.contains(id)) header_.parents.clear();
    const std::uint32_t at = add(id, header_.parents, header_.tree, header_.committer_time);
    tell(commits_[at], header_);
    return at;
  }

  // Takes `id` from the commit-graph as `push` does from its object, with
  // its texts left empty; nullopt when the graph doesn't hold it.
  std::optional<std::uint32_t> from_graph(const Oid& id) {
    if (!graph_) return std::nullopt;
    const auto entry = graph_->find(id, graph_parents_);
    if (!entry) return std::nullopt;
    if (!shallow_.empty() && shallow_.contains(id)) graph_parents_.clear();
    const std::uint32_t at = add(id, graph_parents_, entry->tree, entry->time);
    untold_.resize(commits_.size());
    untold_[at] = true;
    return at;
  }

  // Records commit `id` and queues it; its History row gets the id only.
  // Returns the row's index in commits_.
  std::uint32_t add(const Oid& id, std::span<const Oid> parents, const Oid& tree,
                    std::int64_t time) {
    const std::uint32_t dense = intern(id);
    Record& r = records_[dense];
    r.commit = static_cast<std::uint32_t>(commits_.size());
    r.parents_begin = static_cast<std::uint32_t>(parent_ids_.size());
    parent_ids_.insert(parent_ids_.end(), parents.begin(), parents.end());
    // The parents are looked up when this commit is taken off the queue,
    // which in most histories is soon: start fetching their table slots and
    // pack index entries.
    for (const Oid& parent : parents) {
      index_.prefetch(parent);
      packs_.prefetch(parent);
    }
    r.parents_end = static_cast<std::uint32_t>(parent_ids_.size());
    if (keep_trees_) trees_.push_back(tree);
    commits_.emplace_back().id = id;
    queue_.push(Queued{time, seq_++, dense});
    return r.commit;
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

  git_repository* repo_;
  objects::Reader& packs_;  // the repository's, which the diffs read through too
  std::size_t limit_;
  git2::Odb odb_;
  git2::OdbObject held_;  // the last object read through libgit2
  std::vector<Record> records_;
  IdIndex index_;
  std::vector<Commit> commits_;       // in reading order
  std::vector<std::uint32_t> order_;  // walk order, as indices into commits_
  std::vector<Oid> parent_ids_;
  std::priority_queue<Queued> queue_;
  std::uint64_t seq_ = 0;
  commit_text::Header header_;
  std::unordered_set<Oid> shallow_;
  Unread unread_;
  std::optional<Error> problem_;
  bool keep_trees_ = false;
  std::vector<Oid> trees_;                     // with keep_trees_, per commit in commits_
  std::optional<objects::CommitGraph> graph_;  // with use_graph, when there is one
  std::vector<Oid> graph_parents_;
  std::vector<bool> untold_;  // per commit in commits_: taken from the graph, texts unread
};

// The path-limiting step: which of the walked commits (the rows of `graph`)
// touch `paths`, by id. Parents are compared as recorded, never rewritten.
std::vector<bool> touching(const Repository& repo, const Walk& walk, const Graph& graph,
                           const Paths& paths) {
  Trees trees(repo.objects(), paths, [&](const Oid& commit) { return walk.tree_of(commit); });
  std::vector<bool> out(graph.id_count);
  std::vector<Oid> parents;
  for (std::size_t r = 0; r < graph.size(); ++r) {
    parents.clear();
    for (std::uint32_t k = graph.begin(r); k < graph.ends[r]; ++k)
      parents.push_back(walk.id_of(graph.parents[k]));
    out[graph.ids[r]] = trees.touches(walk.id_of(graph.ids[r]), parents, paths);
  }
  return out;
}

}  // namespace

Result<Loaded> load(const Repository& repo, std::size_t limit, const Paths& paths) {
  auto refs = list_references(repo.get());
  if (!refs) return refs.take_error();

  Graph graph;
  Loaded loaded;
  std::vector<Commit>& commits = loaded.commits;
  {
    // The walk's records are dropped before the layout adds the rows.
    Walk walk(repo.get(), repo.objects(), limit, refs->size() + 1);
    if (auto opened = walk.open(); !opened) return opened.take_error();
    if (!paths.empty()) {
      walk.keep_trees();
      walk.use_graph();
    }
    for (const Listed& ref : *refs) walk.add_reference(ref);
    if (const auto head = repo.head()) walk.add_head(*head);
    walk.run(graph);
    walk.forget_graph_pages();
    std::vector<bool> touched;
    if (!paths.empty()) touched = touching(repo, walk, graph, paths);
    commits = walk.take_commits();
    if (!paths.empty()) {
      // Only the touching commits stay, connected to their nearest touching
      // ancestors.
      std::size_t kept = 0;
      for (std::size_t r = 0; r < commits.size(); ++r) {
        if (!touched[graph.ids[r]]) continue;
        if (kept != r) commits[kept] = std::move(commits[r]);
        ++kept;
      }
      commits.resize(kept);
      walk.complete(commits);
      graph = simplify(graph, touched);
    }
    loaded.skipped = walk.take_problem();
  }
  // Every object is read: the pack blocks make room for the rows' lanes.
  repo.objects().release_buffers();
  refs->clear();
  refs->shrink_to_fit();

  Lanes lanes(graph.id_count);
  for (std::size_t i = 0; i < commits.size(); ++i) {
    const std::uint32_t begin = graph.begin(i);
    commits[i].row =
        lanes.next(graph.ids[i], std::span(graph.parents).subspan(begin, graph.ends[i] - begin));
  }
  return loaded;
}

}  // namespace seltra::history
