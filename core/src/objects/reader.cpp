// objects::Reader: pack files read through a few windows, looked up through
// their version 2 index (mapped), entries inflated with one reused zlib
// stream, delta chains resolved through a least-recently-used cache of bases.
// Whatever it can't read goes to libgit2.

#include <dirent.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "base/hash_index.hpp"
#include "objects/cache.hpp"
#include "objects/inflater.hpp"
#include "objects/mapping.hpp"
#include "objects/objects.hpp"
#include "objects/pack.hpp"
#include "objects/read_ahead.hpp"
#include "objects/windows.hpp"
#include "seltra/repo.hpp"

namespace seltra::objects {
namespace {

// git refuses to write chains deeper than 4095; a longer one is a loop of
// reference deltas or damage.
constexpr std::size_t kMaxChain = 10000;

// The most that `compressed` bytes of a zlib stream can inflate to: deflate's
// densest code spends one bit on 258 bytes, 1032 bytes to the byte. An entry
// that claims more than the rest of its pack can hold is damaged, and its
// claim is not allocated.
constexpr std::uint64_t kMostInflatedPerByte = 1032;
std::uint64_t most_inflated(std::uint64_t compressed) {
  return compressed > UINT64_MAX / kMostInflatedPerByte ? UINT64_MAX
                                                        : compressed * kMostInflatedPerByte;
}

// The most a delta of `ops` instruction bytes can build from a base of
// `base` bytes: each instruction is a byte at least, and copies at most the
// whole base or inserts fewer bytes than it takes.
std::uint64_t most_built(std::uint64_t ops, std::uint64_t base) {
  const std::uint64_t per_byte = std::max<std::uint64_t>(base, 1);
  return ops > UINT64_MAX / per_byte ? UINT64_MAX : ops * per_byte;
}

// `size` bytes and `room` more, uninitialised.
std::shared_ptr<char[]> allocate(std::uint64_t size, std::size_t room) {
  if (size >= SIZE_MAX - room) return nullptr;
  try {
    return std::make_shared_for_overwrite<char[]>(static_cast<std::size_t>(size) + room);
  } catch (const std::bad_alloc&) {
    return nullptr;
  }
}

// The modification time of `dir` in nanoseconds; nullopt when it can't be
// read.
std::optional<std::int64_t> stamp(const std::string& dir) {
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

// Each pack keeps its file open. A repository that is never repacked can
// gather thousands of packs: the reader opens at most as many as a quarter
// of the descriptors the process may have (the rest are for libgit2, the
// pipes to git and the terminal), and leaves the objects of the others to
// libgit2.
std::size_t most_open_packs() {
  struct rlimit limit;
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur == RLIM_INFINITY) return 0xffff;
  return std::min<std::size_t>(0xffff, limit.rlim_cur / 4);
}

}  // namespace

Reader::Reader(git_repository* repo, std::size_t cache_bytes)
    : repo_(repo),
      cache_(std::make_unique<Cache>(cache_bytes)),
      inflater_(std::make_unique<Inflater>()),
      windows_(std::make_unique<Windows>(packs_)) {
  if (const std::string common = git2::common_dir(repo); !common.empty())
    pack_dir_ = common + "objects/pack";
}

Reader::~Reader() = default;

// Adds the packs of the directory not seen yet. Packs that went away stay
// open: their entries are still the same objects.
void Reader::scan_packs() {
  scanned_ = true;
  const auto now = stamp(pack_dir_);
  if (!now) return;
  pack_dir_stamp_ = *now;
  DIR* dir = ::opendir(pack_dir_.c_str());
  if (!dir) return;
  std::vector<std::string> names;
  while (const dirent* e = ::readdir(dir)) {
    const std::string_view name = e->d_name;
    if (name.size() > 4 && name.substr(name.size() - 4) == ".idx") names.emplace_back(name);
  }
  ::closedir(dir);
  std::sort(names.begin(), names.end());
  const std::size_t most = most_open_packs();
  for (const std::string& name : names) {
    const bool known = std::any_of(packs_.begin(), packs_.end(),
                                   [&](const std::shared_ptr<Pack>& p) { return p->name == name; });
    if (known || packs_.size() >= most) continue;
    if (auto pack = Pack::open(pack_dir_, name)) packs_.push_back(std::move(pack));
  }
}

std::optional<Object> Reader::from_packs(const Oid& id) {
  if (const Object* cached = cache_->find(id)) return *cached;
  if (!scanned_) scan_packs();
  if (const auto at = locate(id)) return unpack(at->first, at->second, id);
  // A pack written since the last look (a fetch, a repack) may hold it.
  if (const auto now = stamp(pack_dir_); !now || *now == pack_dir_stamp_) return std::nullopt;
  scan_packs();
  if (const auto at = locate(id)) return unpack(at->first, at->second, id);
  return std::nullopt;
}

// The header of the entry at `at`; nullopt also when it claims more bytes
// than the rest of the pack can inflate to. A header that crosses into the
// next block is put together first.
std::optional<EntryHeader> Reader::header_at(Windows& windows, std::uint64_t end,
                                             std::uint32_t pack, std::uint64_t at, char* header) {
  std::string_view bytes = windows.get(pack, at);
  if (bytes.size() < kMostHeaderBytes && at + bytes.size() < end)
    bytes = {header, windows.copy(pack, at, kMostHeaderBytes, header)};
  const auto h = parse_entry_header(bytes);
  if (!h || h->size > most_inflated(end - (at + h->length))) return std::nullopt;
  return h;
}

std::optional<EntryHeader> Reader::entry_header(std::uint32_t pack, std::uint64_t at) {
  return header_at(*windows_, packs_[pack]->entries, pack, at, header_);
}

bool Reader::inflate(std::uint32_t pack, std::uint64_t at, std::uint64_t size, char* out) {
  return inflater_->run(Stream(*windows_, pack, at), out, size);
}

// Resolves the entry at `offset`: down the chain of bases to a whole object
// or one in the cache, then up again applying each delta. Every object made
// on the way up is cached, the one asked for too (git keeps only the bases):
// the next commit's diff reads the commit and the trees that were this one's
// parent side again, and with them cached the 2000 newest commits of the
// large generated repository needed 23 % fewer inflations.
std::optional<Object> Reader::unpack(std::uint32_t pack, std::uint64_t offset, const Oid& id) {
  std::vector<Link> chain;
  auto object = chain_base(pack, offset, chain);
  if (!object) return std::nullopt;
  for (; !chain.empty(); chain.pop_back())
    if (!apply(pack, chain.back(), *object)) return std::nullopt;
  if (object->type < GIT_OBJECT_COMMIT || object->type > GIT_OBJECT_TAG) return std::nullopt;
  cache_->put(pack, offset, *object, &id);
  return object;
}

// Follows the deltas from the entry at `offset` down to a whole object or
// one in the cache, which it returns; `chain` gets the deltas passed, the
// entry's own first.
std::optional<Object> Reader::chain_base(std::uint32_t pack, std::uint64_t offset,
                                         std::vector<Link>& chain) {
  const Pack& p = *packs_[pack];
  for (std::uint64_t at = offset;;) {
    if (const Object* cached = cache_->find(pack, at)) return *cached;
    const auto h = entry_header(pack, at);
    if (!h || chain.size() == kMaxChain) return std::nullopt;
    if (h->type != kOffsetDelta && h->type != kReferenceDelta) {
      auto bytes = allocate(h->size, kInflateRoom);
      if (!bytes || !inflate(pack, at + h->length, h->size, bytes.get())) return std::nullopt;
      bytes.get()[h->size] = '\0';
      Object whole{static_cast<git_object_t>(h->type),
                   {bytes.get(), static_cast<std::size_t>(h->size)},
                   std::move(bytes)};
      cache_->put(pack, at, whole);
      return whole;
    }
    chain.push_back({at, at + h->length, h->size});
    if (h->type == kOffsetDelta) {
      if (h->base_distance > at - 12) return std::nullopt;
      at -= h->base_distance;
    } else {
      const auto found = p.find(h->base_id);
      if (!found) return std::nullopt;
      at = *found;
    }
  }
}

// Applies the delta `link` to `object`, which becomes the result (and is
// cached as the entry of the delta).
bool Reader::apply(std::uint32_t pack, const Link& link, Object& object) {
  if (link.size > SIZE_MAX - kInflateRoom) return false;
  if (scratch_size_ < link.size + kInflateRoom) {
    scratch_.reset(new (std::nothrow) char[link.size + kInflateRoom]);
    scratch_size_ = scratch_ ? link.size + kInflateRoom : 0;
    if (!scratch_) return false;
  }
  if (!inflate(pack, link.data, link.size, scratch_.get())) return false;
  const auto delta = parse_delta({scratch_.get(), static_cast<std::size_t>(link.size)});
  if (!delta || delta->result_size > most_built(delta->ops.size(), object.bytes.size()))
    return false;
  auto bytes = allocate(delta->result_size, 1);
  if (!bytes || !apply_delta(object.bytes, *delta, bytes.get())) return false;
  bytes.get()[delta->result_size] = '\0';
  object.bytes = {bytes.get(), static_cast<std::size_t>(delta->result_size)};
  object.owner = std::move(bytes);
  cache_->put(pack, link.offset, object);
  return true;
}

Result<Object> Reader::read(const Oid& id) {
  if (auto found = from_packs(id)) {
    ++from_packs_;
    return std::move(*found);
  }
  ++from_library_;
  git_odb* raw_odb = nullptr;
  if (git_repository_odb(&raw_odb, repo_) < 0) return git2::last_error();
  git2::Odb odb(raw_odb);
  git_odb_object* raw = nullptr;
  if (git_odb_read(&raw, odb.get(), id.raw()) < 0) return git2::last_error();
  std::shared_ptr<git_odb_object> owned = git2::OdbObject(raw);
  Object o;
  o.type = git_odb_object_type(owned.get());
  o.bytes = {static_cast<const char*>(git_odb_object_data(owned.get())),
             git_odb_object_size(owned.get())};
  o.owner = std::move(owned);
  return o;
}

// Objects read together mostly sit in one pack: the one that held the last
// is asked first.
std::optional<std::pair<std::uint32_t, std::uint64_t>> Reader::locate_in(
    const std::vector<std::shared_ptr<Pack>>& packs, std::uint32_t& last, const Oid& id) {
  const std::size_t known = packs.size();
  for (std::size_t k = 0; k < known; ++k) {
    const auto i = static_cast<std::uint32_t>((last + k) % known);
    if (const auto offset = packs[i]->find(id.bytes.data())) {
      last = i;
      return std::pair{i, *offset};
    }
  }
  return std::nullopt;
}

std::optional<Reader::Prefix> Reader::prefix_at(Windows& windows, Inflater& inflater,
                                                std::uint64_t end, std::uint32_t pack,
                                                std::uint64_t offset, Enough enough, char* header,
                                                std::unique_ptr<char[]>& out,
                                                std::size_t& capacity) {
  const auto h = header_at(windows, end, pack, offset, header);
  if (!h || h->type < GIT_OBJECT_COMMIT || h->type > GIT_OBJECT_TAG) return std::nullopt;
  const auto type = static_cast<git_object_t>(h->type);
  if (enough(type, {})) return Prefix{type, {}, h->size == 0};
  const auto got = inflater.prefix(
      Stream(windows, pack, offset + h->length), h->size,
      [&](std::string_view bytes) { return enough(type, bytes); }, out, capacity);
  if (!got) return std::nullopt;
  return Prefix{type, {out.get(), got->first}, got->second};
}

std::optional<Reader::Prefix> Reader::read_prefix(const Oid& id, Enough enough) {
  if (!scanned_) scan_packs();
  const auto at = locate(id);
  if (!at) return std::nullopt;
  return prefix_at(*windows_, *inflater_, packs_[at->first]->entries, at->first, at->second, enough,
                   header_, prefix_, prefix_size_);
}

std::unique_ptr<Reader::Ahead> Reader::read_ahead(std::unique_ptr<Plan> plan, Enough enough) {
  if (pack_dir_.empty()) return nullptr;
  if (!scanned_) scan_packs();
  // ".../objects/pack" less "pack".
  return std::make_unique<Ahead>(packs_, pack_dir_.substr(0, pack_dir_.size() - 4), std::move(plan),
                                 enough);
}

void Reader::release_buffers() {
  windows_->release();
  prefix_.reset();
  prefix_size_ = 0;
}

std::size_t Reader::cache_limit(std::size_t bytes) {
  return cache_->limit(bytes);
}

void Reader::prefetch(const Oid& id) const {
  if (last_pack_ < packs_.size()) packs_[last_pack_]->prefetch(id.bytes.data());
}

// The reader as a libgit2 object database backend: it serves what its packs
// hold and leaves everything else to the backends after it.
struct Reader::Backend {
  git_odb_backend base;  // first, so that libgit2's pointer is this one's
  Reader* reader = nullptr;

  static int read(void** out, std::size_t* size, git_object_t* type, git_odb_backend* b,
                  const git_oid* id) {
    Reader& reader = *reinterpret_cast<Backend*>(b)->reader;
    auto found = reader.from_packs(Oid::from(*id));
    if (!found) return GIT_ENOTFOUND;
    ++reader.from_packs_;
    auto* copy = static_cast<char*>(git_odb_backend_data_alloc(b, found->bytes.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, found->bytes.data(), found->bytes.size());
    copy[found->bytes.size()] = '\0';
    *out = copy;
    *size = found->bytes.size();
    *type = found->type;
    return 0;
  }
  static void free(git_odb_backend* b) { delete reinterpret_cast<Backend*>(b); }
};

git_repository* Reader::library_repository() {
  if (library_tried_) return library_repo_.get();
  library_tried_ = true;
  library_repo_ = open_library_repository();
  if (!library_repo_) git_error_clear();
  return library_repo_.get();
}

// The repository opened again from its directory, so that configuration,
// attributes and index are the same as the first handle's; only its object
// database differs. Null when a step fails.
git2::Owned<git_repository, git_repository_free> Reader::open_library_repository() {
  const char* path = git_repository_path(repo_);
  const std::string common = git2::common_dir(repo_);
  git_repository* raw_repo = nullptr;
  if (!path || common.empty() || git_repository_open(&raw_repo, path) < 0) return nullptr;
  git2::Owned<git_repository, git_repository_free> opened(raw_repo);
  git_odb* raw_odb = nullptr;
  if (git_odb_new(&raw_odb) < 0) return nullptr;
  git2::Odb odb(raw_odb);
  auto backend = std::make_unique<Backend>();
  if (git_odb_init_backend(&backend->base, GIT_ODB_BACKEND_VERSION) < 0) return nullptr;
  backend->base.read = &Backend::read;
  backend->base.free = &Backend::free;
  backend->reader = this;
  // Above the usual backends, which git_odb_add_disk_alternate adds as
  // alternates, always asked after the others.
  if (git_odb_add_backend(odb.get(), &backend->base, 10) < 0) return nullptr;
  static_cast<void>(backend.release());  // the object database owns it now
  const std::string objects_dir = common + "objects";
  if (git_odb_add_disk_alternate(odb.get(), objects_dir.c_str()) < 0 ||
      git_repository_set_odb(opened.get(), odb.get()) < 0)
    return nullptr;
  return opened;
}

Result<Tree> Reader::tree(const Oid& id) {
  auto object = read(id);
  if (object && object->type == GIT_OBJECT_TREE) {
    Tree t;
    if (parse_tree(object->bytes, t.entries)) {
      t.owner = std::move(object->owner);
      return t;
    }
  }
  // libgit2 decides: its error, or its reading of a tree ours refused.
  git_tree* raw = nullptr;
  if (git_tree_lookup(&raw, repo_, id.raw()) < 0) return git2::last_error();
  std::shared_ptr<git_tree> owned = git2::Tree(raw);
  Tree t;
  const std::size_t n = git_tree_entrycount(owned.get());
  t.entries.reserve(n);
  for (std::size_t i = 0; i < n; ++i) {
    const git_tree_entry* e = git_tree_entry_byindex(owned.get(), i);
    t.entries.push_back(
        {git_tree_entry_name(e), git_tree_entry_filemode_raw(e), git_tree_entry_id(e)->id});
  }
  t.owner = std::move(owned);
  return t;
}

}  // namespace seltra::objects
