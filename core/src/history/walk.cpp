/*
 * Turns references and start points into a queue of commits, newest first, and records each
 * commit's parents, texts and labels on the way. Labels are collected while references are added,
 * then sorted and indexed once by references_added, after which rows pick theirs up as they are
 * taken. A commit comes from the commit-graph when that holds it, with its texts left for later,
 * and otherwise from the object itself. With hidden start points, hide_step walks the queue first
 * and collects the commits to show. Parsing goes through the shared header_, so its values must be
 * used before the next commit is parsed.
 */
#include "history/walk.hpp"

#include <algorithm>
#include <utility>

#include "seltra/text.hpp"

namespace seltra::history {
namespace {

constexpr std::string_view kCategories[] = {
    "refs/heads/",  "refs/tags/",      "refs/remotes/",  "refs/notes/",
    "refs/bisect/", "refs/rewritten/", "refs/worktree/",
};

}  // namespace

// Peels tags until it meets a known id, a commit or a dead end. The commit is not queued yet but
// kept under `place`, so that the queue's order follows the places and not the order of the calls.
void Walk::add_reference(std::string_view name, const Oid& start, std::size_t place) {
  if (place >= pending_.size()) pending_.resize(place + 1);
  Oid id = start;
  for (int depth = 0;; ++depth) {
    // A commit that an earlier reference led to only gains another label. One known merely as a
    // parent goes on below, to be read and queued as a start.
    if (const auto known = records_.find(id)) {
      if (records_.unreadable(*known)) return;
      if (!records_.unread(*known)) {
        labelled(*known, name, place);
        return;
      }
    }
    if (const auto entry = source_.from_graph(id)) {
      // Only the time is needed for queueing; the parents are recorded when the commit is taken.
      const std::uint32_t dense = records_.mark_queued(id);
      pending_[place] = {dense, entry->time, true};
      labelled(dense, name, place);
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
      // Depth counts from 0, so 64 tags are followed and a 65th gives up.
      if (!target || depth == CommitSource::kMaxTagDepth) return;  // can't be peeled: no label
      id = *target;
      continue;
    }
    if (object->type != GIT_OBJECT_COMMIT) return;
    if (const auto dense = record_read(id, object->body)) {
      // header_ still holds what record_read has just parsed.
      pending_[place] = {*dense, header_.committer_time, true};
      labelled(*dense, name, place);
    }
    return;
  }
}

// Does nothing for a commit already queued, recorded or found unreadable, so a head that a
// reference also names is queued once.
void Walk::add_head(const Oid& id) {
  if (const auto known = records_.find(id); known && !records_.unread(*known)) return;
  if (queue_from_graph(id)) return;
  if (const auto body = read(id)) push(id, *body);
}

void Walk::add_label(std::string_view name, const Oid& target, bool peel) {
  Oid id = target;
  for (int depth = 0; peel && depth < CommitSource::kMaxTagDepth; ++depth) {
    // An id that has a dense id is not peeled further, which saves a read.
    if (records_.find(id)) break;
    const auto object = source_.fetch(id);
    if (!object) {
      if (!source_.missing()) records_.note(source_.take_error());
      return;
    }
    if (object->type != GIT_OBJECT_TAG) break;
    const auto next = CommitSource::tag_target(object->body);
    if (!next) return;
    id = *next;
  }
  // The target may not have been met yet. It gets a dense id without being queued, and the label
  // waits until the walk takes that commit.
  const std::uint32_t dense = records_.intern(id);
  if (!records_.unreadable(dense)) labelled(dense, name, labelled_.size());
}

// Only finds the commit's id and queues nothing. An object that can't be read is marked, so that
// it isn't tried again; a chain that ends in another type just yields nothing.
std::optional<Oid> Walk::peel(const Oid& start) {
  Oid id = start;
  for (int depth = 0; depth <= CommitSource::kMaxTagDepth; ++depth) {
    if (records_.find(id) || source_.from_graph(id)) return id;
    const auto object = source_.fetch(id);
    if (!object) {
      records_.mark_unreadable(id, source_.take_error());
      return std::nullopt;
    }
    if (object->type == GIT_OBJECT_COMMIT) return id;
    if (object->type != GIT_OBJECT_TAG) return std::nullopt;
    const auto target = CommitSource::tag_target(object->body);
    if (!target) return std::nullopt;
    id = *target;
  }
  return std::nullopt;
}

void Walk::add_starts(std::span<const StartPoint> starts) {
  // Set before anything is queued here, because enqueue keeps the marks and the count of shown
  // commits only while hiding. One hidden start is enough to switch the whole walk.
  hiding_ = std::any_of(starts.begin(), starts.end(), [](const StartPoint& s) { return s.hidden; });
  std::vector<std::pair<Oid, bool>> commits;
  for (const StartPoint& s : starts) {
    const auto id = peel(s.id);
    if (!id) continue;
    commits.emplace_back(*id, s.hidden);
    if (!hiding_) {
      add_head(*id);
      continue;
    }
    // git reads every start point before it walks, and a hidden one's mark
    // goes through the start points it leads to: each is recorded now.
    if (const auto known = records_.find(*id); known && !records_.unread(*known)) continue;
    if (from_graph(*id)) continue;
    if (const auto body = read(*id)) push(*id, *body);
  }
  // A second pass, once all starts are recorded: if hidden B has parent A and A is a start too,
  // hiding B reaches A whichever came first.
  for (const auto& [id, hidden] : commits) {
    if (!hidden) continue;
    if (const auto known = records_.find(id); known && records_.recorded(*known)) hide(*known);
  }
}

bool Walk::more() const {
  // While hiding, nothing can be handed out before hide_step has finished, as a commit collected
  // as shown may still turn out hidden.
  if (hiding_) return hidden_walked_ && shown_at_ < shown_.size();
  if (!queue_.empty()) return true;
  // A deferred parent may have been read since by another way, so only those still unread count.
  return std::any_of(deferred_.begin(), deferred_.end(),
                     [&](std::uint32_t p) { return records_.unread(p); });
}

void Walk::extend(std::size_t count) {
  limit_ += count;
  for (const std::uint32_t p : deferred_) {
    // A parent deferred by two children is in the list twice; the second time it is no longer
    // unread and is passed over.
    if (!records_.unread(p)) continue;
    // A copy, since recording the commit adds its parents' ids or rows to the same store that the
    // reference would point into.
    const Oid parent = records_.id_of(p);
    if (from_graph(parent)) continue;
    if (const auto body = read(parent)) push(parent, *body);
  }
  deferred_.clear();
}

Commit Walk::take_row(std::uint32_t dense, std::uint32_t row) {
  // Labels go into the row before it is moved out, and the row is released only after the move,
  // because the next commit added may reuse it.
  add_labels(dense, row);
  Commit c = std::move(records_.commit(row));
  records_.release(row);
  return c;
}

void Walk::forget_labels() {
  // Swapping with an empty vector frees the memory, which clear would not. With labels_begin_
  // empty, add_labels returns at once and never touches names_.
  std::vector<Labelled>().swap(labelled_);
  std::vector<std::uint32_t>().swap(labels_begin_);
  names_ = nullptr;
}

void Walk::references_added() {
  std::sort(labelled_.begin(), labelled_.end(), [](const Labelled& a, const Labelled& b) {
    return a.dense != b.dense ? a.dense < b.dense : a.place < b.place;
  });
  // Counts per dense id become start offsets: with three ids and labels on 0, 2 and 2, the counts
  // 0 1 0 2 sum to 0 1 1 3, so id 2 owns the entries from 1 up to 3.
  labels_begin_.assign(std::size_t{records_.size()} + 1, 0);
  for (const Labelled& l : labelled_) ++labels_begin_[l.dense + 1];
  for (std::size_t d = 1; d < labels_begin_.size(); ++d) labels_begin_[d] += labels_begin_[d - 1];
  // Going through the places in order gives commits of equal time that order in the queue. Places
  // left unset had nothing new to queue.
  for (const Pending& p : pending_)
    if (p.set) enqueue(p.time, p.dense);
  std::vector<Pending>().swap(pending_);
}

void Walk::starts_read() {
  // From here on enqueue no longer notes what it queues for the thread.
  begun_ = true;
  if (!source_.reads_ahead()) return;
  WalkStart start;
  for (std::uint32_t d = 0; d < records_.size(); ++d)
    if (!records_.unread(d)) start.met.push_back(records_.id_of(d));
  for (const auto& [time, dense] : queued_first_) {
    WalkStart::Queued& q = start.queued.emplace_back();
    q.id = records_.id_of(dense);
    q.time = time;
    // Each queued commit owns a range of one shared parent list. A commit with no record yet gets
    // an empty range, as it has no row to look its parents up by.
    q.parents_begin = static_cast<std::uint32_t>(start.parents.size());
    if (!records_.queued(dense)) {
      const auto parents = records_.parents(dense);
      start.parents.insert(start.parents.end(), parents.begin(), parents.end());
    }
    q.parents_end = static_cast<std::uint32_t>(start.parents.size());
  }
  decltype(queued_first_)().swap(queued_first_);
  source_.begin_walk(std::move(start));
}

std::optional<Oid> Walk::tree_of(const Oid& id) const {
  if (const auto known = records_.row_of(id)) {
    if (auto tree = records_.tree(*known)) return tree;
  }
  return source_.graph_tree(id);
}

// Fills in the texts of a row that came from the commit-graph. On failure the first error is kept
// and the row stays without texts, but the commit is still part of the walk.
void Walk::tell(Commit& c) {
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

std::string Walk::label(std::string_view name) {
  for (std::string_view prefix : kCategories) {
    if (name.substr(0, prefix.size()) == prefix) {
      name.remove_prefix(prefix.size());
      // Only one prefix is cut: refs/heads/main becomes main, while refs/stash matches none and
      // stays whole.
      break;
    }
  }
  return text::decode_lossy(name);
}

void Walk::add_labels(std::uint32_t dense, std::uint32_t row) {
  // Ids handed out after the index was built lie past its end and have no labels.
  if (std::size_t{dense} + 1 >= labels_begin_.size()) return;
  for (std::uint32_t k = labels_begin_[dense]; k < labels_begin_[dense + 1]; ++k) {
    Labelled& l = labelled_[k];
    if (l.name_size == kGiven) continue;
    records_.commit(row).labels.push_back(label({names_ + l.name_at, l.name_size}));
    // Marks the label as used, so that calling this again for the commit doesn't add it twice.
    l.name_size = kGiven;
  }
}

std::optional<std::string_view> Walk::read(const Oid& id) {
  const auto body = source_.read_commit(id);
  if (!body) records_.mark_unreadable(id, source_.take_error());
  return body;
}

std::optional<std::uint32_t> Walk::push(const Oid& id, std::string_view body) {
  const auto dense = record_read(id, body);
  if (dense) enqueue(header_.committer_time, *dense);
  return dense;
}

std::optional<std::uint32_t> Walk::record_read(const Oid& id, std::string_view body) {
  if (!commit_text::parse(body, header_)) {
    records_.mark_unreadable(id, malformed(id));
    return std::nullopt;
  }
  // Must come before record, which stores the parents and starts loading them.
  if (source_.shallow(id)) header_.parents.clear();
  const std::uint32_t dense = record(id, header_.parents, header_.tree);
  tell(records_.commit(records_.row(dense)), header_);
  return dense;
}

bool Walk::from_graph(const Oid& id) {
  const auto entry = source_.from_graph(id);
  if (!entry) return false;
  const std::uint32_t dense = record(id, source_.graph_parents(), entry->tree);
  // The graph has no author or summary, so the row is flagged for tell to complete later.
  records_.mark_untold(records_.row(dense));
  enqueue(entry->time, dense);
  return true;
}

std::optional<std::uint32_t> Walk::queue_from_graph(const Oid& id) {
  const auto entry = source_.from_graph(id);
  if (!entry) return std::nullopt;
  const std::uint32_t dense = records_.mark_queued(id);
  enqueue(entry->time, dense);
  return dense;
}

// Completes a commit that was queued by time alone. It has already left the queue, so it is
// recorded without being queued again; false means it could not be read or parsed.
bool Walk::record_queued(std::uint32_t dense) {
  const Oid id = records_.id_of(dense);
  if (const auto entry = source_.from_graph(id)) {
    records_.mark_untold(records_.row(record(id, source_.graph_parents(), entry->tree)));
    return true;
  }
  const auto body = read(id);
  return body && record_read(id, *body);
}

std::uint32_t Walk::record(const Oid& id, std::span<const Oid> parents, const Oid& tree) {
  if (!first_parent_only_.empty() && first_parent_only_.contains(id))
    parents = parents.first(std::min<std::size_t>(parents.size(), 1));
  const std::uint32_t dense = records_.add(id, parents, tree);
  for (const Oid& parent : parents) source_.prefetch(parent);
  return dense;
}

void Walk::tell(Commit& c, const commit_text::Header& header) {
  c.summary = commit_text::summary(header.message);
  c.author = text::decode_lossy(header.author_name);
  if (header.author_time) c.date = commit_text::short_date(*header.author_time);
}

void Walk::enqueue(std::int64_t time, std::uint32_t dense) {
  queue_.push(time, dense);
  if (!begun_ && source_.reads_ahead()) queued_first_.emplace_back(time, dense);
  if (!hiding_) return;
  std::uint8_t& m = mark(dense);
  m |= kQueued;
  // shown_queued_ counts the queued commits not hidden. One hidden before it is queued is never
  // counted.
  if (!(m & kHidden)) ++shown_queued_;
}

// git's limit_list: each commit taken has its parents read and queued; a
// hidden one's parents are hidden too, with everything recorded they lead
// to. A commit taken while not hidden may yet be found hidden later.
void Walk::hide_step() {
  if (queue_.empty()) {
    hidden_walked_ = true;
    return;
  }
  const std::int64_t time = queue_.top_time();
  const std::uint32_t id = queue_.pop();
  std::uint8_t& m = mark(id);
  m &= static_cast<std::uint8_t>(~kQueued);
  // A commit hidden while it waited was already taken off the count by hide.
  if (!(m & kHidden)) --shown_queued_;
  if (records_.queued(id) && !record_queued(id)) return;
  const bool hidden_now = hidden(id);
  const auto recorded = records_.parents(id);
  // Copied because the span is valid only until the next add, and reading the parents below adds
  // commits.
  parent_ids_.assign(recorded.begin(), recorded.end());
  for (const Oid& parent : parent_ids_) {
    const std::uint32_t p = records_.intern(parent);
    if (records_.unread(p) && !from_graph(parent)) {
      if (const auto body = read(parent)) push(parent, *body);
    }
    // A parent just queued was counted as shown; hiding it afterwards corrects the count and
    // passes the mark on to its recorded ancestors.
    if (hidden_now) hide(p);
  }
  if (hidden_now) {
    // Only hidden commits move the countdown; a shown one leaves slop_ as it is.
    slop_ = still_interesting();
    if (slop_ == 0) hidden_walked_ = true;
    return;
  }
  shown_time_ = time;
  shown_.push_back(id);
}

// Tells how many more hidden commits to take before stopping. The allowance is renewed while a
// shown commit waits, or while the next commit is at least as new as the last one shown: with 100
// shown last, 120 next renews it and 90 does not. Otherwise it drops by one, so 3 runs out after
// three hidden commits.
int Walk::still_interesting() const {
  if (queue_.empty()) return 0;
  if (shown_time_ <= queue_.top_time()) return kSlop;
  if (shown_queued_ > 0) return kSlop;
  return slop_ - 1;
}

void Walk::hide(std::uint32_t dense) {
  // A stack of its own instead of recursion, so that a long line of ancestors can't exhaust the
  // call stack.
  hiding_stack_.assign(1, dense);
  while (!hiding_stack_.empty()) {
    const std::uint32_t d = hiding_stack_.back();
    hiding_stack_.pop_back();
    std::uint8_t& m = mark(d);
    // Stops at commits already hidden, so ancestors shared by several branches are gone through
    // once.
    if (m & kHidden) continue;
    m |= kHidden;
    if (m & kQueued) --shown_queued_;
    // With no parents known yet the mark stays on the commit, and hide_step passes it on when it
    // takes the commit.
    if (!records_.recorded(d)) continue;
    for (const Oid& parent : records_.parents(d)) hiding_stack_.push_back(records_.intern(parent));
  }
}

Error Walk::malformed(const Oid& id) {
  return Error{"failed to parse commit " + id.hex() + ": malformed header"};
}

}  // namespace seltra::history
