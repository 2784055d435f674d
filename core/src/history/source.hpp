#pragma once
// Where the walk reads commits from: the start of each object from the pack
// that stores it (objects.hpp; a delta resolved whole), or else the whole
// object through libgit2's object database; for a limited load, the parents, root trees and
// times of the commits the repository's commit-graph holds. Also the
// repository's shallow list, whose commits git takes as root commits.

#include <git2.h>

#include <memory>
#include <optional>
#include <string_view>
#include <unordered_set>
#include <vector>

#include "git2/handles.hpp"
#include "history/walk_ahead.hpp"
#include "objects/commit_graph.hpp"
#include "objects/objects.hpp"
#include "objects/read_ahead.hpp"
#include "seltra/history.hpp"
#include "seltra/oid.hpp"
#include "seltra/paths.hpp"
#include "seltra/result.hpp"

namespace seltra::history {

class CommitSource {
 public:
  // Tags of tags are followed this deep; a longer chain counts as unpeelable.
  static constexpr int kMaxTagDepth = 64;

  // Both are borrowed and must outlive the source.
  CommitSource(git_repository* repo, objects::Reader& packs);
  ~CommitSource();
  CommitSource(const CommitSource&) = delete;
  CommitSource& operator=(const CommitSource&) = delete;

  // Opens libgit2's object database and reads the shallow list.
  Status open();
  // Takes what the commit-graph holds from now on, when there is one and
  // the configuration allows it (core.commitGraph).
  void use_graph();

  // An object's type and as much of its bytes as the walk reads: of a
  // commit its header and summary, of a tag the id it names, of anything
  // else only its type. Valid until the next fetch.
  struct Fetched {
    git_object_t type;
    std::string_view body;
  };
  // nullopt when libgit2 can't read it either; then `missing` and
  // `take_error` tell why.
  std::optional<Fetched> fetch(const Oid& id);
  // After a failed fetch: whether the object isn't there at all, and
  // libgit2's error.
  bool missing() const { return unread_.code == GIT_ENOTFOUND; }
  Error take_error() { return std::move(unread_.error); }

  // A commit's bytes as far as the walk reads them, as fetch; nullopt when
  // it can't be read or isn't a commit, and then take_error tells why.
  std::optional<std::string_view> read_commit(const Oid& id) {
    const auto object = fetch(id);
    if (!object) return std::nullopt;
    if (object->type != GIT_OBJECT_COMMIT) {
      unread_ = Unread{0, not_a_commit(id, object->type)};
      return std::nullopt;
    }
    return object->body;
  }

  // What the commit-graph holds of `id`, its parents (none for a shallow
  // commit) in `graph_parents` until the next call; nullopt without a graph
  // or when the graph doesn't hold it.
  std::optional<objects::CommitGraph::Entry> from_graph(const Oid& id) {
    if (!graph_) return std::nullopt;
    return find_in_graph(id);
  }
  const std::vector<Oid>& graph_parents() const { return graph_parents_; }
  // The root tree of `id` as the commit-graph holds it.
  std::optional<Oid> graph_tree(const Oid& id) const;
  // Whether commits are taken from a commit-graph.
  bool graph() const { return graph_.has_value(); }

  // Reads the commit-graph's changed-path filters for `paths` from now on.
  void use_path_filters(const Paths& paths) {
    if (graph_ && !paths.empty()) keys_.emplace(paths.list());
  }
  // Whether the changed-path filter of `id` rules out a change at every path
  // (use_path_filters) against its first parent; false when it can't tell,
  // and for a shallow commit, which has no parent here.
  bool unchanged(const Oid& id) const {
    if (!keys_ || shallow(id)) return false;
    const auto filter = graph_->filter(id);
    return filter && keys_->ruled_out(*filter);
  }

  // Starts reading ahead, on a second thread, the commits that a walk from
  // `starts` (the references' objects in the order they are added) and
  // `head`, taking at most `limit` commits, reads: for a walk that reads
  // every commit it takes, which follows only the first parent of the
  // commits in `first_parent_only`. fetch takes them from there.
  void read_ahead(std::vector<Oid> starts, std::optional<Oid> head, std::size_t limit,
                  const std::unordered_set<Oid>& first_parent_only);
  // Stops the thread and frees what it held.
  void stop_ahead();
  // Whether a thread reads ahead.
  bool reads_ahead() const { return ahead_ != nullptr; }
  // With a thread reading ahead: the place in the start list given to
  // read_ahead of the start point to add next (see Ahead::next_start).
  std::optional<std::size_t> next_start() { return ahead_->next_start(); }
  // Every start point is added: the thread's walk begins from `start`.
  void begin_walk(WalkStart start);
  // How the reading ahead served the walk so far (see history::Reads).
  Reads reads() const {
    Reads r = reads_;
    if (ahead_) add(r, ahead_->counts());
    return r;
  }

  // Drops the commit-graph's pages from this process's memory.
  void forget_graph_pages() const {
    if (graph_) graph_->forget_pages();
  }

  // Whether `id` is in the shallow list.
  bool shallow(const Oid& id) const { return !shallow_.empty() && shallow_.contains(id); }

  // Starts loading where a read of `id` will look first.
  void prefetch(const Oid& id) const { packs_.prefetch(id); }

  // The id a tag object names: its first line, "object " and 40 digits.
  static std::optional<Oid> tag_target(std::string_view body);
  static Error not_a_commit(const Oid& id, git_object_t type);

 private:
  // When a fetch fails: libgit2's code (GIT_ENOTFOUND for a missing object)
  // and its error.
  struct Unread {
    int code = 0;
    Error error;
  };

  void read_shallow();
  static void add(Reads& r, const objects::Reader::Ahead::Counts& counts) {
    r.hits += counts.hits;
    r.starts_here += counts.starts_yours;
    r.misses += counts.misses;
    r.wasted += counts.wasted;
  }
  // fetch without the reading thread.
  std::optional<Fetched> fetch_here(const Oid& id);
  std::optional<objects::CommitGraph::Entry> find_in_graph(const Oid& id);

  git_repository* repo_;
  objects::Reader& packs_;                   // the repository's, which the diffs read through too
  std::unique_ptr<objects::Enough> enough_;  // what a read from the packs reads of an object
  git2::Odb odb_;
  git2::OdbObject held_;                    // the last object read through libgit2
  std::shared_ptr<const void> held_loose_;  // the last loose commit read in part
  Unread unread_;
  std::unordered_set<Oid> shallow_;
  std::optional<objects::CommitGraph> graph_;  // with use_graph, when there is one
  std::optional<objects::PathKeys> keys_;      // with use_path_filters
  std::vector<Oid> graph_parents_;
  std::unique_ptr<objects::Reader::Ahead> ahead_;
  WalkAhead* plan_ = nullptr;  // the thread's walk, owned by ahead_
  Reads reads_;                // of the threads stopped
};

}  // namespace seltra::history
