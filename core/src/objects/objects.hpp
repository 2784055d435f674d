#pragma once
// Reading objects straight from a repository's pack files.
//
// libgit2 1.5 resolves a deltified object through a cache of delta bases that
// holds at most 16 MiB per pack and, once full, drops every entry at once; it
// also sets up a new zlib stream and zeroes a new buffer for every delta of a
// chain. The diffs of a commit read trees and blobs whose delta chains are tens
// of links deep, and the commits next to it read the neighbouring links again,
// so most of that work was repeated. The Reader reads the packs itself, with
// one zlib stream and a least-recently-used cache of delta bases, as git does.
//
// libgit2 stays the authority: every object the Reader can't take from the
// packs it knows (loose objects, alternates, packs written after it looked,
// entries it finds damaged) is read through libgit2, and every error text is
// libgit2's.

#include <git2.h>

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <utility>
#include <vector>

#include "git2/handles.hpp"
#include "seltra/oid.hpp"
#include "seltra/repo.hpp"
#include "seltra/result.hpp"

namespace seltra::objects {

// The bytes of one object. `owner` keeps them alive; the Reader's cache may
// share them but never changes them.
struct Object {
  git_object_t type = GIT_OBJECT_INVALID;
  std::string_view bytes;
  std::shared_ptr<const void> owner;
};

struct TreeEntry {
  std::string_view name;
  std::uint32_t mode = 0;             // as stored: 0100644, 040000, 0160000...
  const unsigned char* id = nullptr;  // 20 bytes
};

// A tree's entries in their stored order, viewing the bytes `owner` keeps.
struct Tree {
  std::vector<TreeEntry> entries;
  std::shared_ptr<const void> owner;
};

struct EntryHeader;
class Plan;
class PackFiles;
// The longest pack entry header: the type and a 64-bit size, then a base's
// distance or id.
inline constexpr std::size_t kMostHeaderBytes = 32;

// The longest chain of deltas followed. git writes none deeper than 4095;
// a longer one is damage, and libgit2 would follow it as far as it goes.
inline constexpr std::size_t kMaxChain = 10000;

// What a caller reads of the start of an object: told its type, then fed
// the inflated bytes in order, each byte once, it says when it has enough.
// One object at a time.
class Enough {
 public:
  virtual ~Enough() = default;
  // A new object of `type`; true when none of its bytes is needed.
  virtual bool begin(git_object_t type) = 0;
  // Its next bytes; true once all that the caller reads has come.
  virtual bool more(std::string_view bytes) = 0;
  // Once `more` said so: how many of the bytes given the caller reads; the
  // rest, which came with the last piece, may be dropped.
  virtual std::size_t needed() const { return SIZE_MAX; }
};

// A read from the packs: the value, or nothing when no pack the reader knows
// lists the object or its entry is damaged (the caller then reads it through
// libgit2, which has the last word), or an error for an object the reader
// refuses: one whose chain of deltas comes back on itself or is deeper than
// kMaxChain, which libgit2 would follow for ever (or until memory runs out).
template <class T>
using Found = std::optional<Result<T>>;

class Reader {
 public:
  // Objects kept between reads (git keeps 96 MiB of delta bases). Over the
  // 2000 newest commits of the large generated repository 64 MiB would save
  // another 11 % of the inflations, and more saves nothing.
  static constexpr std::size_t kDefaultCacheBytes = std::size_t{32} << 20;

  // Reads the objects of `repo`, which is borrowed and must outlive the
  // reader. The packs are looked for on the first read.
  explicit Reader(git_repository* repo, std::size_t cache_bytes = kDefaultCacheBytes);
  ~Reader();
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The object, or an error: the reader's for an object it refuses (see
  // Found), else libgit2's when neither a pack nor libgit2 has it.
  Result<Object> read(const Oid& id);
  // The object as a tree: an error when it is missing, not a tree, or a
  // tree libgit2 can't parse either.
  Result<Tree> tree(const Oid& id);

  // The start of an object, or all of it when `whole`.
  struct Prefix {
    git_object_t type = GIT_OBJECT_INVALID;
    std::string_view bytes;
    bool whole = false;
  };
  // Reads `id` only as far as `enough` asks: the History's walk reads tens of
  // thousands of commits and needs only their headers and summaries. An
  // object stored whole is inflated only that far; a delta is resolved
  // whole (and cached). Nothing for loose objects and those no known pack
  // lists. The bytes stay valid until the next read_prefix.
  Found<Prefix> read_prefix(const Oid& id, Enough& enough);
  // A commit's header and the first `message_bytes` of its message (all of
  // a shorter one), for a caller that needs no more of a message that may be
  // hundreds of megabytes: a commit stored whole in a known pack is inflated
  // only that far, into bytes of its own, and so is a loose one. Anything
  // else is read(): a delta, an object that is no commit, or one that only
  // libgit2 finds.
  struct CommitStart {
    Object object;
    bool whole = true;  // false when the message goes on beyond these bytes
  };
  Result<CommitStart> read_commit_start(const Oid& id, std::size_t message_bytes);
  // The start of `id` as a loose commit, inflated as far as `enough` asks
  // (all of it checked against the id, as libgit2 checks what it reads):
  // for a commit of megabytes just made, before anything packed it. Nothing
  // when it is no loose commit or its file is damaged.
  std::optional<CommitStart> read_loose_commit(const Oid& id, Enough& enough);
  // Starts loading the index entries where a read of `id` looks first, in
  // the pack that held the last object found: for ids read soon after.
  void prefetch(const Oid& id) const;

  // A second libgit2 handle on the repository, for the libgit2 operations
  // that read many objects (rename detection): the repository opened again
  // (the same configuration, attributes and index), with an object database
  // that asks this reader first, then the repository's usual sources (never
  // for an object the reader refuses). Null when it can't be made. Owned by
  // the reader; the first handle, which the History uses, reads as before.
  git_repository* library_repository();

  // Starts a thread that reads ahead of a walk what `plan` names, as
  // read_prefix with `enough` would, and hands it over through the object
  // returned (see read_ahead.hpp), which stops the thread when it goes. The
  // plan and `enough` are the thread's. Null when the reader knows no pack
  // and no loose objects can be looked for.
  class Ahead;
  std::unique_ptr<Ahead> read_ahead(std::unique_ptr<Plan> plan, std::unique_ptr<Enough> enough,
                                    std::vector<Oid> tips = {});

  // Frees the buffers the packs are read through, for a caller done with a
  // batch of reads (the History's walk); the next read allocates them again.
  void release_buffers();

  // Sets how many bytes of objects the cache keeps from now on, dropping the
  // least recently used beyond that; returns the limit it had.
  std::size_t cache_limit(std::size_t bytes);

  // Whether a read of `id` was refused (see Found): its error is no soft
  // failure of a missing object, whatever the caller makes of those.
  bool refused(const Oid& id) const { return refused_.contains(id); }

  // How many reads the packs served and how many went to libgit2.
  std::size_t from_packs() const { return from_packs_; }
  std::size_t from_library() const { return from_library_; }
  // How many pack files are open now, within their budget: for tests.
  std::size_t open_pack_files() const;

 private:
  struct Pack;
  class Cache;
  class Inflater;
  class Windows;
  class Stream;
  class Unpacker;
  struct Backend;

  Found<Object> from_packs(const Oid& id);
  Result<Object> from_library(const Oid& id);
  // Where `id`'s entry is: its pack and offset, looking again for packs
  // written since the last look when no known one lists it.
  std::optional<std::pair<std::uint32_t, std::uint64_t>> find(const Oid& id);
  // The pack and offset of `id`'s entry in `packs`, asking pack `last`
  // first and moving it to the one that held it.
  static std::optional<std::pair<std::uint32_t, std::uint64_t>> locate_in(
      const std::vector<std::shared_ptr<Pack>>& packs, std::uint32_t& last, const Oid& id);
  git2::Owned<git_repository, git_repository_free> open_library_repository();
  void scan_packs();

  git_repository* repo_;
  std::string pack_dir_;
  bool scanned_ = false;
  std::int64_t pack_dir_stamp_ = -1;          // the pack directory's mtime at the last scan, in ns
  std::vector<std::shared_ptr<Pack>> packs_;  // shared with a thread reading ahead
  std::shared_ptr<PackFiles> files_;          // the packs' descriptors, shared too
  std::uint32_t last_pack_ = 0;               // where the last object was found, tried first
  std::unique_ptr<Unpacker> unpacker_;
  std::unordered_set<Oid> refused_;
  std::size_t from_packs_ = 0, from_library_ = 0;
  bool library_tried_ = false;
  // Last, so that it goes first: its object database calls back into this.
  git2::Owned<git_repository, git_repository_free> library_repo_;
};

// The formats, as pure functions for tests and fuzzing.

// The pack entry types of deltas; the others are git_object_t's.
inline constexpr int kOffsetDelta = 6;     // its base lies a distance before it
inline constexpr int kReferenceDelta = 7;  // its base is named by id

// The header of a pack entry: type, inflated size and, for deltas, the
// reference to the base.
struct EntryHeader {
  int type = 0;            // 1 commit, 2 tree, 3 blob, 4 tag, kOffsetDelta, kReferenceDelta
  std::uint64_t size = 0;  // the inflated data's size (for a delta, the delta's own)
  std::size_t length = 0;  // bytes of the header, the base reference included
  std::uint64_t base_distance = 0;         // offset delta: how far back its base starts
  const unsigned char* base_id = nullptr;  // reference delta: its base's id (20 bytes)
};

// Parses the entry header at the start of `at`. nullopt when it runs past the
// end, its size doesn't fit 64 bits, its type is 0 or 5, or an offset delta
// names a distance of 0 or one beyond 2^63.
std::optional<EntryHeader> parse_entry_header(std::string_view at);

// A delta's header: the size of the base it applies to and of its result;
// `ops` are the instructions after it.
struct Delta {
  std::uint64_t base_size = 0, result_size = 0;
  std::string_view ops;
};
std::optional<Delta> parse_delta(std::string_view delta);

// Writes the result of `delta` on `base` to `out`, which holds
// delta.result_size bytes. False when the base's size differs from the
// declared one, an instruction is 0 or reaches outside the base, the delta or
// the result, or the result is not filled exactly.
bool apply_delta(std::string_view base, const Delta& delta, char* out);

// The entries of a tree object; false for bytes that libgit2 would not parse
// either, or that use a mode it would read differently (only octal digits are
// taken, at most 0177777).
bool parse_tree(std::string_view bytes, std::vector<TreeEntry>& out);

}  // namespace seltra::objects
