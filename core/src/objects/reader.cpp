// objects::Reader: pack files read through a few windows, looked up through
// their version 2 index (mapped), entries inflated with one reused zlib
// stream, delta chains resolved through a least-recently-used cache of bases
// (unpacker.cpp). Whatever it can't read goes to libgit2, except an object it
// refuses.

#include <dirent.h>
#include <fcntl.h>
#include <git2/sys/odb_backend.h>
#include <git2/sys/repository.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "base/fd.hpp"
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

namespace {

// Of a commit: its header, up to the blank line, and `message` bytes after.
class HeaderAndSome final : public Enough {
 public:
  explicit HeaderAndSome(std::size_t message) : message_(message) {}
  bool begin(git_object_t type) override { return type != GIT_OBJECT_COMMIT; }
  bool more(std::string_view bytes) override {
    std::size_t i = 0;
    while (!in_message_ && i < bytes.size()) {
      const char c = bytes[i++];
      in_message_ = c == '\n' && after_line_;
      after_line_ = c == '\n';
    }
    if (!in_message_) return false;
    seen_ += bytes.size() - i;
    return seen_ >= message_;
  }

 private:
  std::size_t message_;
  std::size_t seen_ = 0;
  bool in_message_ = false, after_line_ = false;
};

// The size a loose object's header gives a commit ("commit 1234"); nullopt
// for another type or a header git would not write.
std::optional<std::uint64_t> loose_commit_size(std::string_view header) {
  constexpr std::string_view kCommit = "commit ";
  if (!header.starts_with(kCommit) || header.size() == kCommit.size() || header.size() > 32)
    return std::nullopt;
  std::uint64_t size = 0;
  for (const char c : header.substr(kCommit.size())) {
    if (c < '0' || c > '9') return std::nullopt;
    size = size * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return size;
}

Reader::CommitStart owned_start(std::string_view bytes, bool whole) {
  auto owned = std::make_shared<const std::string>(bytes);
  return {Object{GIT_OBJECT_COMMIT, *owned, owned}, whole};
}

}  // namespace

std::optional<Reader::CommitStart> Reader::read_loose_commit(const Oid& id, Enough& enough) {
  if (pack_dir_.empty()) return std::nullopt;
  const std::string hex = id.hex();
  // ".../objects/pack" less "pack".
  const std::string path =
      pack_dir_.substr(0, pack_dir_.size() - 4) + hex.substr(0, 2) + "/" + hex.substr(2);
  const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return std::nullopt;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) return std::nullopt;
  const std::unique_ptr<z_stream, int (*)(z_stream*)> end(&z, inflateEnd);
  constexpr std::size_t kBlock = 65536;
  std::string out;  // the header, its NUL, then the commit's bytes
  std::size_t body = 0;
  std::uint64_t size = 0;
  bool enough_read = false;
  int rc = Z_OK;
  char in[kBlock];
  while (rc != Z_STREAM_END && !enough_read) {
    const ssize_t n = ::read(fd.get(), in, sizeof in);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return std::nullopt;  // cut short
    z.next_in = reinterpret_cast<unsigned char*>(in);
    z.avail_in = static_cast<uInt>(n);
    while (z.avail_in > 0 && rc != Z_STREAM_END && !enough_read) {
      const std::size_t have = out.size();
      out.resize(have + kBlock);
      z.next_out = reinterpret_cast<unsigned char*>(out.data() + have);
      z.avail_out = static_cast<uInt>(kBlock);
      rc = ::inflate(&z, Z_NO_FLUSH);
      out.resize(have + kBlock - z.avail_out);
      if (rc != Z_OK && rc != Z_STREAM_END) return std::nullopt;
      std::size_t fed = have;
      if (body == 0) {
        const std::size_t nul = out.find('\0');
        if (nul == std::string::npos) {
          if (out.size() > 64) return std::nullopt;
          continue;
        }
        const auto declared = loose_commit_size(std::string_view(out).substr(0, nul));
        if (!declared) return std::nullopt;
        size = *declared;
        body = fed = nul + 1;
        (void)enough.begin(GIT_OBJECT_COMMIT);
      }
      if (fed < out.size()) enough_read = enough.more(std::string_view(out).substr(fed));
    }
  }
  const std::string_view bytes = std::string_view(out).substr(body);
  if (bytes.size() > size) return std::nullopt;
  if (bytes.size() < size) {
    if (rc == Z_STREAM_END) return std::nullopt;
    return owned_start(bytes, false);
  }
  // Read whole: checked as libgit2 checks it.
  git_oid check;
  if (git_odb_hash(&check, bytes.data(), bytes.size(), GIT_OBJECT_COMMIT) != 0 ||
      std::memcmp(check.id, id.bytes.data(), id.bytes.size()) != 0)
    return std::nullopt;
  return owned_start(bytes, true);
}

Result<Reader::CommitStart> Reader::read_commit_start(const Oid& id, std::size_t message_bytes) {
  if (!unpacker_->cache().find(id)) {
    HeaderAndSome enough(message_bytes);
    if (auto found = read_prefix(id, enough)) {
      if (!*found) return found->take_error();
      const Prefix& start = found->value();
      if (start.type == GIT_OBJECT_COMMIT) {
        ++from_packs_;
        return owned_start(start.bytes, start.whole);
      }
    } else if (auto loose = read_loose_commit(id, enough)) {
      return std::move(*loose);
    }
  }
  auto object = read(id);
  if (!object) return object.take_error();
  return CommitStart{std::move(object).value(), true};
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
