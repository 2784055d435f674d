#include <git2.h>

#include <algorithm>
#include <span>
#include <string_view>
#include <utility>

#include "git2/handles.hpp"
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

// The commit walk: reads each commit once, only as far as its summary,
// queues it, and hands the commits out newest committer time first.
//
// The History rows are built while reading (in reading order) and put in
// walk order at the end, so that no second copy of them is ever needed.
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
  // is skipped too, and the error kept.
  void add_reference(const Listed& ref) {
    Oid id = ref.peeled.value_or(ref.target);
    for (int depth = 0;; ++depth) {
      if (const auto known = records_.row_of(id)) {
        records_.commit(*known).labels.push_back(label(ref.name));
        return;
      }
      if (records_.tried(id)) return;
      if (const auto listed = from_graph(id)) {
        records_.commit(*listed).labels.push_back(label(ref.name));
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
      if (const auto pushed = push(id, object->body))
        records_.commit(*pushed).labels.push_back(label(ref.name));
      return;
    }
  }

  void add_head(const Oid& id) {
    if (records_.row_of(id) || records_.tried(id) || from_graph(id)) return;
    if (const auto body = read(id)) push(id, *body);
  }

  // Takes up to `limit` commits off the queue, newest first. `graph` gets
  // one entry per commit taken. A parent that can't be read is never
  // queued: its line ends like that of a parent beyond the limit.
  void run(Graph& graph) {
    std::vector<std::uint32_t> parents;
    while (graph.size() < limit_ && !queue_.empty()) {
      const std::uint32_t id = queue_.pop();
      records_.walked(id);
      // The last commit's parents are never taken off the queue: they need
      // an id for their lanes but no reading.
      const bool more = graph.size() + 1 < limit_;
      parents.clear();
      const std::uint32_t begin = records_.parents_begin(id), end = records_.parents_end(id);
      for (std::uint32_t k = begin; k < end; ++k) {
        const Oid parent = records_.parent(k);
        const std::uint32_t p = records_.intern(parent);
        parents.push_back(p);
        if (more && records_.unread(p) && !from_graph(parent)) {
          if (const auto body = read(parent)) push(parent, *body);
        }
      }
      graph.add(id, parents);
    }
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

  // Reads the summaries, authors and dates `use_graph` left out, of
  // `commits` only. A commit that can't be read now keeps empty texts, and
  // the error is kept.
  void complete(std::vector<Commit>& commits) {
    for (Commit& c : commits) {
      const auto at = records_.row_of(c.id);
      if (!at || !records_.untold(*at)) continue;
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
  }
  // The object id of a dense id of the graph.
  const Oid& id_of(std::uint32_t dense) const { return records_.id_of(dense); }

  // The commits taken off the queue, in walk order; the rest are dropped.
  std::vector<Commit> take_commits() { return records_.take_commits(); }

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

  // A commit's bytes, as far as the walk reads them; nullopt, with the
  // commit marked unreadable, when it can't be read or isn't a commit.
  std::optional<std::string_view> read(const Oid& id) {
    const auto body = source_.read_commit(id);
    if (!body) records_.mark_unreadable(id, source_.take_error());
    return body;
  }

  // Parses a commit read from the database, builds its History row and
  // queues it. Returns the row; nullopt, with the commit marked unreadable,
  // when it can't be parsed.
  std::optional<std::uint32_t> push(const Oid& id, std::string_view body) {
    if (!commit_text::parse(body, header_)) {
      records_.mark_unreadable(id, malformed(id));
      return std::nullopt;
    }
    if (source_.shallow(id)) header_.parents.clear();
    const std::uint32_t row = add(id, header_.parents, header_.tree, header_.committer_time);
    tell(records_.commit(row), header_);
    return row;
  }

  // Takes `id` from the commit-graph as `push` does from its object, with
  // its texts left empty; nullopt when the graph doesn't hold it.
  std::optional<std::uint32_t> from_graph(const Oid& id) {
    const auto entry = source_.from_graph(id);
    if (!entry) return std::nullopt;
    const std::uint32_t row = add(id, source_.graph_parents(), entry->tree, entry->time);
    records_.mark_untold(row);
    return row;
  }

  // Records commit `id` and queues it; its History row gets the id only.
  // Returns the row.
  std::uint32_t add(const Oid& id, std::span<const Oid> parents, const Oid& tree,
                    std::int64_t time) {
    const std::uint32_t dense = records_.add(id, parents, tree);
    // The parents are read soon, when this commit is taken off the queue.
    for (const Oid& parent : parents) source_.prefetch(parent);
    queue_.push(time, dense);
    return records_.row(dense);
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
  Records records_;
  Queue queue_;
  commit_text::Header header_;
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
