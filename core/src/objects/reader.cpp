// objects::Reader: pack files read through a few windows, looked up through
// their version 2 index (mapped), entries inflated with one reused zlib
// stream, delta chains resolved through a least-recently-used cache of bases
// (unpacker.cpp). Whatever it can't read goes to libgit2, except an object it
// refuses.

#include <dirent.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <zlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <new>
#include <optional>
#include <utility>

#include "base/hash_index.hpp"
#include "objects/files.hpp"
#include "objects/objects.hpp"
#include "objects/pack.hpp"
#include "objects/read_ahead.hpp"
#include "objects/unpacker.hpp"
#include "seltra/repo.hpp"

namespace seltra::objects {
namespace {

// The modification time of `dir` in nanoseconds; nullopt when it can't be
// read.
std::optional<std::int64_t> stamp(const std::string& dir) {
  struct stat st;
  if (dir.empty() || ::stat(dir.c_str(), &st) != 0) return std::nullopt;
  return std::int64_t{st.st_mtim.tv_sec} * 1000000000 + st.st_mtim.tv_nsec;
}

}  // namespace

Reader::Reader(git_repository* repo, std::size_t cache_bytes)
    : repo_(repo),
      files_(std::make_shared<PackFiles>(PackFiles::budget_from_limit())),
      unpacker_(std::make_unique<Unpacker>(packs_, cache_bytes)) {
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
  for (const std::string& name : names) {
    const bool known = std::any_of(packs_.begin(), packs_.end(),
                                   [&](const std::shared_ptr<Pack>& p) { return p->name == name; });
    if (known) continue;
    if (auto pack = Pack::open(pack_dir_, name, files_)) packs_.push_back(std::move(pack));
  }
}

std::optional<std::pair<std::uint32_t, std::uint64_t>> Reader::find(const Oid& id) {
  if (!scanned_) scan_packs();
  if (const auto at = locate_in(packs_, last_pack_, id)) return at;
  // A pack written since the last look (a fetch, a repack) may hold it.
  if (const auto now = stamp(pack_dir_); !now || *now == pack_dir_stamp_) return std::nullopt;
  scan_packs();
  return locate_in(packs_, last_pack_, id);
}

Found<Object> Reader::from_packs(const Oid& id) {
  if (const Object* cached = unpacker_->cache().find(id)) return *cached;
  const auto at = find(id);
  if (!at) return std::nullopt;
  auto found = unpacker_->object(at->first, at->second, id);
  if (found && !*found) refused_.insert(id);
  return found;
}

Result<Object> Reader::read(const Oid& id) {
  if (auto found = from_packs(id)) {
    if (*found) ++from_packs_;
    return std::move(*found);
  }
  return from_library(id);
}

Result<Object> Reader::from_library(const Oid& id) {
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

Found<Reader::Prefix> Reader::read_prefix(const Oid& id, Enough& enough) {
  if (!scanned_) scan_packs();
  const auto at = locate_in(packs_, last_pack_, id);
  if (!at) return std::nullopt;
  auto found = unpacker_->prefix(unpacker_->windows(), at->first, at->second, id, enough);
  if (found && !*found) refused_.insert(id);
  return found;
}

std::unique_ptr<Reader::Ahead> Reader::read_ahead(std::unique_ptr<Plan> plan,
                                                  std::unique_ptr<Enough> enough,
                                                  std::vector<Oid> tips) {
  if (pack_dir_.empty()) return nullptr;
  if (!scanned_) scan_packs();
  // ".../objects/pack" less "pack".
  return std::make_unique<Ahead>(packs_, pack_dir_.substr(0, pack_dir_.size() - 4), std::move(plan),
                                 std::move(enough), std::move(tips));
}

void Reader::release_buffers() {
  unpacker_->release();
}

std::size_t Reader::cache_limit(std::size_t bytes) {
  return unpacker_->cache().limit(bytes);
}

std::size_t Reader::open_pack_files() const {
  return files_->open_count();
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
    if (const int rc = outcome(found); rc != 0) return rc;
    const Object& object = found->value();
    ++reader.from_packs_;
    auto* copy = static_cast<char*>(git_odb_backend_data_alloc(b, object.bytes.size() + 1));
    if (!copy) return -1;
    std::memcpy(copy, object.bytes.data(), object.bytes.size());
    copy[object.bytes.size()] = '\0';
    *out = copy;
    *size = object.bytes.size();
    *type = object.type;
    return 0;
  }
  // Without it, libgit2 would ask the backends after this one for the
  // header of an object this one refuses.
  static int read_header(std::size_t* size, git_object_t* type, git_odb_backend* b,
                         const git_oid* id) {
    Reader& reader = *reinterpret_cast<Backend*>(b)->reader;
    auto found = reader.from_packs(Oid::from(*id));
    if (const int rc = outcome(found); rc != 0) return rc;
    *size = found->value().bytes.size();
    *type = found->value().type;
    return 0;
  }
  // 0 for an object read; else what libgit2 is told: not found (the other
  // backends are asked), or the error of an object refused.
  static int outcome(const Found<Object>& found) {
    if (!found) return GIT_ENOTFOUND;
    if (!*found) {
      git_error_set_str(GIT_ERROR_ODB, found->error().text.c_str());
      return GIT_ERROR;
    }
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
  backend->base.read_header = &Backend::read_header;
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
  auto found = from_packs(id);
  if (found && !*found) return found->take_error();  // libgit2 would not get out of it either
  if (found) ++from_packs_;
  auto object = found ? std::move(*found) : from_library(id);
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
