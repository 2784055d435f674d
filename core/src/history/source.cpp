/*
 * Gives the walk the bytes of one object at a time, trying the reading thread when there is one,
 * then the packs, loose commits and libgit2's object database. The bytes are views into memory
 * that the source or its readers hold, so the walk uses them before it fetches again. The shallow
 * list, loaded by open, has to be there before reading ahead starts, because the thread's plan
 * receives it. Parents and trees from the commit-graph take a separate path that reads no object.
 */
#include "history/source.hpp"

#include <fstream>
#include <string>
#include <utility>

#include "commit_text/commit_text.hpp"

namespace seltra::history {
namespace {

// The end of a tag's first line: "object ", 40 digits.
constexpr std::size_t kTagTargetEnd = 47;

// What the walk reads of an object from a pack: of a commit its header and
// summary, of a tag the id it names, of anything else only its type.
class WalkEnough final : public objects::Enough {
 public:
  // One instance serves read after read, so the state of the last object is cleared here. True
  // ends the read at once: for a tree or blob the type is all the walk wants.
  bool begin(git_object_t type) override {
    type_ = type;
    tag_bytes_ = 0;
    scan_ = commit_text::SummaryScan();
    return type != GIT_OBJECT_COMMIT && type != GIT_OBJECT_TAG;
  }
  // Bytes may come in pieces, so a tag's are summed: 30 and then 20 make 50, which passes 47 and
  // ends the read.
  bool more(std::string_view bytes) override {
    if (type_ == GIT_OBJECT_COMMIT) return scan_.more(bytes);
    tag_bytes_ += bytes.size();
    return tag_bytes_ >= kTagTargetEnd;
  }
  std::size_t needed() const override {
    return type_ == GIT_OBJECT_COMMIT ? scan_.read() : kTagTargetEnd;
  }

 private:
  git_object_t type_ = GIT_OBJECT_INVALID;
  commit_text::SummaryScan scan_;
  std::size_t tag_bytes_ = 0;
};

// Whether the configuration lets commits be read from the commit-graph
// (core.commitGraph, true unless set otherwise).
bool graph_allowed(git_repository* repo) {
  git_config* raw = nullptr;
  if (git_repository_config_snapshot(&raw, repo) < 0) {
    git_error_clear();
    // Without a readable configuration the graph stays off, while a value that can't be had below
    // counts as on.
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

}  // namespace

CommitSource::CommitSource(git_repository* repo, objects::Reader& packs)
    : repo_(repo), packs_(packs), enough_(std::make_unique<WalkEnough>()) {}

CommitSource::~CommitSource() = default;

Status CommitSource::open() {
  git_odb* raw = nullptr;
  if (git_repository_odb(&raw, repo_) < 0)
    return git2::last_error("could not open the object database");
  odb_.reset(raw);
  read_shallow();
  return Ok{};
}

void CommitSource::read_shallow() {
  const std::string common = git2::common_dir(repo_);
  if (common.empty()) return;
  std::ifstream in(common + "shallow");
  // When there is no such file the first getline fails and the list stays empty; lines that don't
  // parse as ids are skipped.
  for (std::string line; std::getline(in, line);)
    if (const auto id = Oid::parse(line)) shallow_.insert(*id);
}

void CommitSource::use_graph() {
  const std::string common = git2::common_dir(repo_);
  if (common.empty() || !graph_allowed(repo_)) return;
  graph_ = objects::CommitGraph::open(common + "objects");
}

void CommitSource::read_ahead(std::vector<Oid> starts, std::optional<Oid> head, std::size_t limit,
                              const std::unordered_set<Oid>& first_parent_only) {
  // The head goes last, so that the places of the other starts, which next_start reports, stay as
  // the caller numbered them.
  if (head) starts.push_back(*head);
  auto plan = std::make_unique<WalkAhead>(limit, shallow_, first_parent_only);
  plan_ = plan.get();
  ahead_ = packs_.read_ahead(std::move(plan), std::make_unique<WalkEnough>(), std::move(starts));
  // The plan was moved away, so without a thread to own it the plain pointer must not be kept.
  if (!ahead_) plan_ = nullptr;
}

void CommitSource::begin_walk(WalkStart start) {
  if (!ahead_) return;
  plan_->start_from(std::move(start));
  ahead_->begin();
}

void CommitSource::stop_ahead() {
  if (!ahead_) return;
  // The counts go with the thread's object, so they are added up before it is freed; a second call
  // returns early and adds nothing twice.
  add(reads_, ahead_->counts());
  ahead_.reset();
  plan_ = nullptr;
}

std::optional<CommitSource::Fetched> CommitSource::fetch(const Oid& id) {
  if (!ahead_) return fetch_here(id);
  // Start points are asked for first, and one the thread did not read is read here without an
  // answer to it.
  if (const auto start = ahead_->start(id)) {
    if (start->read) return Fetched{start->read->type, start->read->bytes};
    return fetch_here(id);
  }
  const auto taken = ahead_->take(id);
  if (taken.read) return Fetched{taken.read->type, taken.read->bytes};
  auto here = fetch_here(id);
  // The thread's walk goes on from what was found here.
  if (taken.yours) ahead_->answer(here ? here->type : GIT_OBJECT_INVALID, here ? here->body : "");
  return here;
}

std::optional<CommitSource::Fetched> CommitSource::fetch_here(const Oid& id) {
  if (auto object = packs_.read_prefix(id, *enough_)) {
    // The outer optional tells whether the packs settled the matter, the inner result whether the
    // read worked. Code 0 keeps missing() false, so that the failure is reported and not taken for
    // an absent object.
    if (*object) return Fetched{(*object)->type, (*object)->bytes};
    // A chain of deltas that libgit2 would follow for ever.
    unread_ = Unread{0, object->take_error()};
    return std::nullopt;
  }
  // A loose commit too large to be read ahead, read as far as the walk needs.
  if (auto loose = packs_.read_loose_commit(id, *enough_)) {
    // The view returned points into this buffer, which lives until the next loose commit replaces
    // it.
    held_loose_ = std::move(loose->object.owner);
    return Fetched{GIT_OBJECT_COMMIT, loose->object.bytes};
  }
  git_odb_object* raw = nullptr;
  if (const int rc = git_odb_read(&raw, odb_.get(), id.raw()); rc < 0) {
    unread_ = Unread{rc, git2::last_error("could not read a commit")};
    return std::nullopt;
  }
  held_.reset(raw);
  return Fetched{git_odb_object_type(raw),
                 {static_cast<const char*>(git_odb_object_data(raw)), git_odb_object_size(raw)}};
}

std::optional<objects::CommitGraph::Entry> CommitSource::find_in_graph(const Oid& id) {
  const auto entry = graph_->find(id, graph_parents_);
  // A shallow commit keeps its time and tree but loses its parents, so the walk ends there as at a
  // root.
  if (entry && shallow(id)) graph_parents_.clear();
  return entry;
}

std::optional<Oid> CommitSource::graph_tree(const Oid& id) const {
  if (!graph_) return std::nullopt;
  // A list of its own leaves graph_parents_ as the last from_graph filled it.
  std::vector<Oid> parents;
  if (const auto entry = graph_->find(id, parents)) return entry->tree;
  return std::nullopt;
}

std::optional<Oid> CommitSource::tag_target(std::string_view body) {
  if (body.substr(0, 7) != "object ") return std::nullopt;
  return Oid::parse(body.substr(7, 40));
}

Error CommitSource::not_a_commit(const Oid& id, git_object_t type) {
  return Error{"object " + id.hex() + " is a " + git_object_type2string(type) + ", not a commit"};
}

}  // namespace seltra::history
