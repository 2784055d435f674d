#include "seltra/history.hpp"

#include <git2.h>

#include <algorithm>
#include <queue>
#include <string_view>
#include <unordered_map>
#include <utility>

#include "seltra/commit_text.hpp"
#include "seltra/history_layout.hpp"
#include "seltra/text.hpp"

namespace seltra::history {
namespace {

constexpr std::string_view kCategories[] = {
    "refs/heads/",   "refs/tags/",      "refs/remotes/",  "refs/notes/",
    "refs/bisect/",  "refs/rewritten/", "refs/worktree/",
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
  git_reference_iterator* raw_iter = nullptr;
  if (git_reference_iterator_new(&raw_iter, repo) < 0)
    return git2::last_error("could not list the references");
  git2::ReferenceIterator iter(raw_iter);

  std::vector<Listed> out;
  for (;;) {
    git_reference* raw_ref = nullptr;
    const int rc = git_reference_next(&raw_ref, iter.get());
    if (rc == GIT_ITEROVER) break;
    if (rc < 0) continue;
    git2::Reference ref(raw_ref);
    git2::Reference resolved;
    const git_reference* direct = ref.get();
    if (git_reference_type(ref.get()) == GIT_REFERENCE_SYMBOLIC) {
      git_reference* raw_resolved = nullptr;
      if (git_reference_resolve(&raw_resolved, ref.get()) < 0) continue;
      resolved.reset(raw_resolved);
      direct = resolved.get();
    }
    const git_oid* target = git_reference_target(direct);
    if (!target) continue;
    Listed listed{git_reference_name(ref.get()), Oid::from(*target), std::nullopt};
    if (const git_oid* peeled = git_reference_target_peel(direct)) listed.peeled = Oid::from(*peeled);
    out.push_back(std::move(listed));
  }
  std::sort(out.begin(), out.end(),
            [](const Listed& a, const Listed& b) { return a.name < b.name; });
  return out;
}

// What the walk keeps of one commit, indexed by dense id. Ids that are only
// known as parents are never read and keep `read` false.
struct Record {
  Oid id;
  bool read = false;
  std::int64_t time = 0;
  std::uint32_t parents_begin = 0, parents_end = 0;  // into Walk::parent_ids_
  std::string summary, author, date;
  std::vector<std::string> labels;
};

// The commit walk: reads each commit once, straight from the object database,
// and hands them out newest committer time first. Commits with equal times
// come out in the order they were queued, which is git's order.
class Walk {
 public:
  // Tags of tags are followed this deep; a longer chain counts as unpeelable.
  static constexpr int kMaxTagDepth = 64;

  explicit Walk(git_repository* repo) : repo_(repo) {}

  Status open() {
    git_odb* raw = nullptr;
    if (git_repository_odb(&raw, repo_) < 0) return git2::last_error("could not open the object database");
    odb_.reset(raw);
    return Ok{};
  }

  // Reads the reference's object, following tags, and labels what it ends
  // at. Nothing when the object is missing; an error when it ends at
  // something that isn't a readable commit.
  Status add_reference(const Listed& ref) {
    Oid id = ref.peeled.value_or(ref.target);
    for (int depth = 0;; ++depth) {
      if (const auto known = dense_.find(id); known != dense_.end() && records_[known->second].read) {
        records_[known->second].labels.push_back(label(ref.name));
        return Ok{};
      }
      git_odb_object* raw = nullptr;
      if (git_odb_read(&raw, odb_.get(), id.raw()) < 0) return Ok{};  // dangling: no label
      git2::OdbObject object(raw);
      const git_object_t type = git_odb_object_type(object.get());
      if (type == GIT_OBJECT_TAG) {
        const auto target = tag_target(object.get());
        if (!target || depth == kMaxTagDepth) return Ok{};  // can't be peeled: no label
        id = *target;
        continue;
      }
      if (type != GIT_OBJECT_COMMIT) return not_a_commit(id, type);
      auto pushed = push(id, object.get());
      if (!pushed) return pushed.take_error();
      records_[*pushed].labels.push_back(label(ref.name));
      return Ok{};
    }
  }

  Status add_head(const Oid& id) {
    if (const auto known = dense_.find(id); known != dense_.end() && records_[known->second].read)
      return Ok{};
    auto object = read(id);
    if (!object) return object.take_error();
    auto pushed = push(id, object->get());
    if (!pushed) return pushed.take_error();
    return Ok{};
  }

  bool empty() const { return queue_.empty(); }

  // Takes up to `limit` commits off the queue; the graph gets one row each.
  Status run(std::size_t limit, Graph& graph, std::vector<std::uint32_t>& order) {
    std::vector<std::uint32_t> parents;
    while (order.size() < limit && !queue_.empty()) {
      const std::uint32_t id = queue_.top().id;
      queue_.pop();
      order.push_back(id);
      const bool more = order.size() < limit;
      parents.clear();
      // Reading parents grows records_: keep indices, not references.
      const std::uint32_t begin = records_[id].parents_begin, end = records_[id].parents_end;
      for (std::uint32_t k = begin; k < end; ++k) {
        const Oid parent = parent_ids_[k];
        const std::uint32_t p = intern(parent);
        parents.push_back(p);
        // The last commit's parents are never taken off the queue: they need
        // an id for their lanes but no reading.
        if (more && !records_[p].read) {
          auto object = read(parent);
          if (!object) return object.take_error();
          auto pushed = push(parent, object->get());
          if (!pushed) return pushed.take_error();
        }
      }
      graph.add(id, parents);
    }
    return Ok{};
  }

  std::vector<Record>& records() { return records_; }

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

  static std::optional<Oid> tag_target(git_odb_object* tag) {
    const std::string_view body(static_cast<const char*>(git_odb_object_data(tag)),
                                git_odb_object_size(tag));
    if (body.substr(0, 7) != "object ") return std::nullopt;
    return Oid::parse(body.substr(7, 40));
  }

  static Error not_a_commit(const Oid& id, git_object_t type) {
    return Error{"object " + id.hex() + " is a " + git_object_type2string(type) + ", not a commit"};
  }

  Result<git2::OdbObject> read(const Oid& id) {
    git_odb_object* raw = nullptr;
    if (git_odb_read(&raw, odb_.get(), id.raw()) < 0) return git2::last_error("could not read a commit");
    git2::OdbObject object(raw);
    const git_object_t type = git_odb_object_type(object.get());
    if (type != GIT_OBJECT_COMMIT) return not_a_commit(id, type);
    return object;
  }

  std::uint32_t intern(const Oid& id) {
    auto [it, added] = dense_.try_emplace(id, static_cast<std::uint32_t>(records_.size()));
    if (added) {
      records_.emplace_back();
      records_.back().id = id;
    }
    return it->second;
  }

  // Parses a commit read from the database and queues it.
  Result<std::uint32_t> push(const Oid& id, git_odb_object* object) {
    const std::string_view body(static_cast<const char*>(git_odb_object_data(object)),
                                git_odb_object_size(object));
    if (!commit_text::parse(body, header_))
      return Error{"failed to parse commit " + id.hex() + ": malformed header"};
    const std::uint32_t dense = intern(id);
    Record& r = records_[dense];
    r.read = true;
    r.time = header_.committer_time;
    r.parents_begin = static_cast<std::uint32_t>(parent_ids_.size());
    parent_ids_.insert(parent_ids_.end(), header_.parents.begin(), header_.parents.end());
    r.parents_end = static_cast<std::uint32_t>(parent_ids_.size());
    r.summary = commit_text::summary(header_.message);
    r.author = text::decode_lossy(header_.author_name);
    if (header_.author_time) r.date = commit_text::short_date(*header_.author_time);
    queue_.push(Queued{r.time, seq_++, dense});
    return dense;
  }

  git_repository* repo_;
  git2::Odb odb_;
  std::unordered_map<Oid, std::uint32_t, OidHash> dense_;
  std::vector<Record> records_;
  std::vector<Oid> parent_ids_;
  std::priority_queue<Queued> queue_;
  std::uint64_t seq_ = 0;
  commit_text::Header header_;
};

}  // namespace

Result<std::vector<Commit>> load(const Repository& repo, std::size_t limit, const Paths& paths) {
  (void)paths;  // path limiting narrows `graph` and `order` between the walk and the layout
  auto refs = list_references(repo.get());
  if (!refs) return refs.take_error();

  Walk walk(repo.get());
  if (auto opened = walk.open(); !opened) return opened.take_error();
  for (const Listed& ref : *refs) {
    if (auto added = walk.add_reference(ref); !added) return added.take_error();
  }
  if (const auto head = repo.head()) {
    if (auto added = walk.add_head(*head); !added) return added.take_error();
  }

  Graph graph;
  std::vector<std::uint32_t> order;
  if (auto walked = walk.run(limit, graph, order); !walked) return walked.take_error();

  std::vector<Row> rows = layout(graph);
  std::vector<Record>& records = walk.records();
  std::vector<Commit> commits;
  commits.reserve(order.size());
  for (std::size_t i = 0; i < order.size(); ++i) {
    Record& r = records[order[i]];
    commits.push_back(Commit{r.id, std::move(r.summary), std::move(r.author), std::move(r.date),
                             std::move(r.labels), std::move(rows[i])});
  }
  return commits;
}

}  // namespace seltra::history
