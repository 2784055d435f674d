// The History loaded in phases: the walk, the touching test of a limited
// load, and the texts the commit-graph left out.

#include <algorithm>
#include <limits>
#include <memory>
#include <span>
#include <utility>

#include "git2/references.hpp"
#include "history/layout.hpp"
#include "history/limit.hpp"
#include "history/walk.hpp"
#include "objects/objects.hpp"
#include "seltra/history.hpp"
#include "seltra/stash.hpp"

namespace seltra::history {

// A load in phases: the walk, which hands out each row as its commit is
// taken (an unlimited load) or collects the graph (a limited one); then,
// with paths, the touching test a slice of rows at a time and the rows
// that stay; then the texts the commit-graph left out.
class Loader::Impl {
 public:
  Impl(const Repository& repo, std::size_t limit, const Paths& paths, std::size_t starts)
      : reader_(repo.objects()), paths_(paths), walk_(repo.get(), reader_, limit, starts) {}

  // Keeps the names of `refs` and of the stash entries for the labels.
  Status open(const Repository& repo, git2::References refs,
              const std::vector<stash::Entry>& stashes, const Starts& starts) {
    names_ = std::move(refs.names);
    // The stash's labels are its entries' names; refs/stash itself is none.
    const std::size_t stash_names = names_.size();
    for (const stash::Entry& e : stashes) names_ += e.name();
    std::erase_if(refs.entries, [&](const git2::References::Entry& e) {
      return std::string_view(names_.data() + e.name_at, e.name_size) == "refs/stash";
    });
    if (auto opened = walk_.open(); !opened) return opened;
    walk_.use_graph();
    if (!paths_.empty()) {
      walk_.keep_trees();
      walk_.use_path_filters(paths_);
    }
    walk_.name_references(names_, refs.entries.size() + stashes.size());
    std::vector<std::string_view> stash_labels;
    for (std::size_t at = stash_names; const stash::Entry& e : stashes) {
      walk_.keep_first_parent(e.id);
      stash_labels.emplace_back(names_.data() + at, e.name().size());
      at += stash_labels.back().size();
    }
    if (starts) {
      from_revisions(refs, stashes, stash_labels, *starts);
      return Ok{};
    }
    head_ = repo.head();
    // The start points: read by the steps, with the reading thread.
    for (const git2::References::Entry& ref : refs.entries)
      starts_.push_back(
          {{names_.data() + ref.name_at, ref.name_size}, ref.has_peeled ? ref.peeled : ref.target});
    for (std::size_t i = 0; i < stashes.size(); ++i)
      starts_.push_back({stash_labels[i], stashes[i].id});
    if (walk_.reads_every_commit()) {
      std::vector<Oid> ids;
      ids.reserve(starts_.size());
      for (const Start& s : starts_) ids.push_back(s.id);
      walk_.read_ahead(std::move(ids), head_);
    }
    phase_ = Phase::Starting;
    return Ok{};
  }

  void step(Rows& out, std::size_t budget) {
    switch (phase_) {
      case Phase::Starting:
        // A start point is an object read, or more (its tags).
        for (; budget > 0; --budget) {
          const auto place = next_start();
          if (!place) {
            walk_.references_added();
            std::vector<Start>().swap(starts_);
            if (head_) walk_.add_head(*head_);
            walk_.starts_read();
            phase_ = Phase::Walking;
            break;
          }
          // HEAD's place, last: added after the references.
          if (*place < starts_.size())
            walk_.add_reference(starts_[*place].name, starts_[*place].id, *place);
        }
        break;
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

  Reads reads() const { return walk_.reads(); }
  bool listed() const { return phase_ == Phase::Telling || phase_ == Phase::Done; }
  bool done() const { return phase_ == Phase::Done; }
  bool more() const { return listed() && more_possible(); }
  std::size_t walked() const { return walk_.taken(); }
  // Whether the walk could be extended once the texts are read.
  bool more_possible() const { return walk_.more(); }
  void extend(std::size_t count) {
    if (!more()) return;
    walk_.extend(count);
    phase_ = Phase::Walking;
  }

  void tell(Rows& out, std::size_t first, std::size_t count) {
    const std::size_t end = std::min(untold_.size(), first + std::min(count, untold_.size()));
    for (std::size_t i = first; i < end; ++i)
      if (untold_[i]) tell_row(out, i);
  }

  std::optional<Error> take_skipped() { return walk_.take_problem(); }

 private:
  enum class Phase : std::uint8_t { Starting, Walking, Touching, Telling, Done };
  // A reference or stash entry to start from: the label and the object.
  struct Start {
    std::string_view name;  // in names_
    Oid id;
  };

  // A walk from the revisions named: every reference and stash entry only
  // labels its commit, which is read only when the walk meets it; a tag's
  // object is read unless the packed-refs file says what it peels to. The
  // reading ahead starts after the labels, at the start points.
  void from_revisions(const git2::References& refs, const std::vector<stash::Entry>& stashes,
                      const std::vector<std::string_view>& stash_labels,
                      const std::vector<StartPoint>& starts) {
    for (const git2::References::Entry& ref : refs.entries) {
      const std::string_view name(names_.data() + ref.name_at, ref.name_size);
      walk_.add_label(name, ref.has_peeled ? ref.peeled : ref.target,
                      !ref.has_peeled && name.starts_with("refs/tags/"));
    }
    for (std::size_t i = 0; i < stashes.size(); ++i)
      walk_.add_label(stash_labels[i], stashes[i].id, false);
    walk_.references_added();
    // Each commit once, in its first place, hidden when any mention is.
    std::vector<StartPoint> unique;
    for (const StartPoint& s : starts) {
      const auto same = [&](const StartPoint& u) { return u.id == s.id; };
      if (auto it = std::find_if(unique.begin(), unique.end(), same); it != unique.end()) {
        it->hidden = it->hidden || s.hidden;
      } else {
        unique.push_back(s);
      }
    }
    if (walk_.reads_every_commit() && !unique.empty()) {
      std::vector<Oid> ids;
      bool hiding = false;
      for (const StartPoint& s : unique) {
        ids.push_back(s.id);
        hiding = hiding || s.hidden;
      }
      // While hiding, the walk takes commits beyond its limit: so does the
      // reading ahead, until the walk is over.
      walk_.read_ahead(std::move(ids), std::nullopt, hiding);
    }
    walk_.add_starts(unique);
    walk_.starts_read();
  }

  // The place of the start point to add next: the reading thread's order,
  // or the listing's.
  std::optional<std::size_t> next_start() {
    if (walk_.reads_ahead()) return walk_.next_start();
    if (started_ < starts_.size()) return started_++;
    return std::nullopt;
  }

  // Without paths each row is final, lanes and all, once its commit is
  // taken; with paths the walked commits wait for the touching test.
  bool walk(Rows& out, std::size_t budget) {
    if (!paths_.empty()) {
      return walk_.run(budget, [&](std::uint32_t id, std::uint32_t row, auto parents) {
        walk_.label(id, row);
        graph_.add(id, parents);
      });
    }
    return walk_.run(budget, [&](std::uint32_t id, std::uint32_t row, auto parents) {
      untold_.push_back(walk_.untold(row));
      Commit& c = out.emplace_back(walk_.take_row(id, row));
      // A hidden parent is no line: git draws none either.
      if (std::any_of(parents.begin(), parents.end(), [&](auto p) { return walk_.hidden(p); })) {
        shown_parents_.clear();
        for (const std::uint32_t p : parents)
          if (!walk_.hidden(p)) shown_parents_.push_back(p);
        c.row = lanes_.next(id, shown_parents_);
      } else {
        c.row = lanes_.next(id, parents);
      }
    });
  }

  // Runs the touching test on up to `budget` more walked commits; false
  // when all are done. Parents are compared as recorded, never rewritten.
  bool touch(std::size_t budget) {
    if (!trees_) {
      trees_.emplace(
          reader_, paths_, [this](const Oid& commit) { return walk_.tree_of(commit); },
          [this](const Oid& commit) { return walk_.unchanged(commit); });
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
  void keep_touching(Rows& out) {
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

  void tell_row(Rows& out, std::size_t i) {
    untold_[i] = false;
    if (i < out.size()) walk_.tell(out[i]);
  }

  objects::Reader& reader_;
  Paths paths_;
  std::string names_;  // of the references, which the walk's labels view
  Walk walk_;
  Phase phase_ = Phase::Walking;
  std::vector<Start> starts_;
  std::size_t started_ = 0;  // of starts_, added to the walk
  std::optional<Oid> head_;
  Lanes lanes_{0};
  std::vector<bool> untold_;  // per row handed out
  std::vector<std::uint32_t> shown_parents_;
  std::size_t telling_at_ = 0;
  // With paths:
  Graph graph_;
  std::optional<Trees> trees_;
  std::vector<bool> touched_;  // by dense id
  std::size_t kept_at_ = 0;    // the graph's rows moved out or passed over
  std::size_t touched_at_ = 0;
};

Result<Loader> Loader::start(const Repository& repo, std::size_t limit, const Paths& paths,
                             const Starts& starts) {
  auto refs = git2::list_references(repo.get());
  if (!refs) return refs.take_error();
  // A stash whose reflog can't be read is left out like a broken reference.
  auto listed = stash::list(repo);
  const std::vector<stash::Entry> stashes =
      listed ? std::move(*listed) : std::vector<stash::Entry>{};
  Loader loader;
  loader.impl_ = std::make_unique<Impl>(
      repo, limit, paths, refs->entries.size() + stashes.size() + (starts ? starts->size() : 1));
  if (auto opened = loader.impl_->open(repo, std::move(*refs), stashes, starts); !opened)
    return opened.take_error();
  return loader;
}

Loader::Loader() = default;
Loader::~Loader() = default;
Loader::Loader(Loader&&) noexcept = default;
Loader& Loader::operator=(Loader&&) noexcept = default;

void Loader::step(Rows& out, std::size_t budget) {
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
std::size_t Loader::walked() const {
  return impl_->walked();
}
void Loader::extend(std::size_t count) {
  impl_->extend(count);
}
void Loader::tell(Rows& out, std::size_t first, std::size_t count) {
  impl_->tell(out, first, count);
}
Reads Loader::reads() const {
  return impl_->reads();
}
std::optional<Error> Loader::take_skipped() {
  return impl_->take_skipped();
}

Result<Loaded> load(const Repository& repo, std::size_t limit, const Paths& paths,
                    const Starts& starts) {
  auto loader = Loader::start(repo, limit, paths, starts);
  if (!loader) return loader.take_error();
  Loaded loaded;
  while (!loader->done()) loader->step(loaded.commits, std::numeric_limits<std::size_t>::max());
  loaded.skipped = loader->take_skipped();
  return loaded;
}

}  // namespace seltra::history
