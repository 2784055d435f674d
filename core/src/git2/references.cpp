#include "git2/references.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <optional>
#include <utility>

#include "base/fd.hpp"
#include "git2/handles.hpp"
#include "objects/mapping.hpp"

namespace seltra::git2 {
namespace {

constexpr std::size_t kHexSize = 40;
constexpr std::string_view kSymbolic = "ref: ";
// How many symbolic references a chain may pass through (libgit2's default).
constexpr int kMostHops = 5;

// The whole file at `path`; nullopt when it can't be read.
std::optional<std::string> slurp(const std::string& path) {
  const base::Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  struct stat st;
  if (!fd || ::fstat(fd.get(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
  std::string out(static_cast<std::size_t>(st.st_size), '\0');
  std::size_t have = 0;
  for (;;) {
    if (have == out.size()) out.resize(out.size() + 4096);  // the file grew
    const ssize_t n = ::read(fd.get(), out.data() + have, out.size() - have);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return std::nullopt;
    if (n == 0) break;
    have += static_cast<std::size_t>(n);
  }
  out.resize(have);
  return out;
}

// The id spelled by the 40 characters of `text` from `at`.
std::optional<Oid> id_at(std::string_view text, std::size_t at) {
  if (at > text.size() || text.size() - at < kHexSize) return std::nullopt;
  return Oid::parse(text.substr(at, kHexSize));
}

bool is_space(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

Error corrupted() {
  return Error{"corrupted packed references file"};
}

// One component of a reference's name: its length, or 0 when git refuses it.
std::size_t component(std::string_view name) {
  char last = '\0';
  std::size_t i = 0;
  for (; i < name.size() && name[i] != '/'; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    if (c < 0x20 || c == 0x7f) return 0;
    switch (c) {
      case ' ':
      case '~':
      case '^':
      case ':':
      case '?':
      case '*':
      case '[':
      case '\\':
        return 0;
      case '.':
        if (last == '.') return 0;
        break;
      case '{':
        if (last == '@') return 0;
        break;
      default:
        break;
    }
    last = static_cast<char>(c);
  }
  const std::string_view part = name.substr(0, i);
  if (part.empty() || part.front() == '.' || part.ends_with(".lock")) return 0;
  return i;
}

// The builder of a References: names go to the arena as they come.
class Builder {
 public:
  References::Entry& add(std::string_view name, const Oid& target) {
    References::Entry& e = out_.entries.emplace_back();
    e.name_at = static_cast<std::uint32_t>(out_.names.size());
    e.name_size = static_cast<std::uint32_t>(name.size());
    e.target = target;
    out_.names.append(name);
    return e;
  }

  // Parses a packed-refs file: an optional traits line and comments, then
  // "<id> <name>" lines, each optionally followed by "^<peeled id>".
  bool packed(std::string_view file) {
    std::size_t at = 0;
    while (at < file.size() && file[at] == '#') {
      const std::size_t eol = file.find('\n', at);
      if (eol == std::string_view::npos) return false;
      at = eol + 1;
    }
    while (at < file.size()) {
      const auto id = id_at(file, at);
      if (!id) return false;
      at += kHexSize;
      if (at >= file.size() || file[at++] != ' ') return false;
      const std::size_t eol = file.find('\n', at);
      if (eol == std::string_view::npos) return false;
      std::string_view name = file.substr(at, eol - at);
      if (!name.empty() && name.back() == '\r') name.remove_suffix(1);
      References::Entry* e = well_formed(name) ? &add(name, *id) : nullptr;
      at = eol + 1;
      if (at < file.size() && file[at] == '^') {
        const auto peeled = id_at(file, at + 1);
        if (!peeled) return false;
        at += kHexSize + 1;
        if (at < file.size()) {
          const std::size_t end = file.find('\n', at);
          if (end == std::string_view::npos) return false;
          at = end + 1;
        }
        if (e) {
          e->peeled = *peeled;
          e->has_peeled = true;
        }
      }
    }
    return true;
  }

  // Sorts the entries by name; of entries with one name the last added
  // stays. The entries sorted before stay sorted: only those added since are
  // sorted, then merged in from the back, so that adding a few loose
  // references to many packed ones moves each entry once.
  void sort() {
    auto& entries = out_.entries;
    const auto less = [this](const References::Entry& a, const References::Entry& b) {
      return out_.name(a) < out_.name(b);
    };
    const auto tail = entries.begin() + static_cast<std::ptrdiff_t>(sorted_);
    if (!std::is_sorted(tail, entries.end(), less)) std::stable_sort(tail, entries.end(), less);
    if (sorted_ > 0 && tail != entries.end() && less(*tail, *(tail - 1))) {
      // Merges from the back, taking the later entry when names are equal.
      std::vector<References::Entry> added(tail, entries.end());
      std::size_t a = sorted_, b = added.size(), to = entries.size();
      while (b > 0) {
        if (a > 0 && less(added[b - 1], entries[a - 1])) {
          entries[--to] = entries[--a];
        } else {
          entries[--to] = added[--b];
        }
      }
    }
    std::size_t kept = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (i + 1 < entries.size() && out_.name(entries[i]) == out_.name(entries[i + 1])) continue;
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
    sorted_ = kept;
  }

  // The entry named `name`, once sorted.
  const References::Entry* find(std::string_view name) const {
    const auto& entries = out_.entries;
    const auto it = std::lower_bound(
        entries.begin(), entries.end(), name,
        [this](const References::Entry& e, std::string_view n) { return out_.name(e) < n; });
    return it != entries.end() && out_.name(*it) == name ? &*it : nullptr;
  }

  // Drops the entries whose names `hidden` (sorted) holds.
  void hide(const std::vector<std::string>& hidden) {
    if (hidden.empty()) return;
    auto& entries = out_.entries;
    std::size_t kept = 0, sorted = 0;
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (std::binary_search(hidden.begin(), hidden.end(), out_.name(entries[i]))) continue;
      if (i < sorted_) ++sorted;
      entries[kept++] = entries[i];
    }
    entries.resize(kept);
    sorted_ = sorted;
  }

  References take() { return std::move(out_); }

 private:
  References out_;
  std::size_t sorted_ = 0;  // entries sorted by name, each name once, from the start
};

// The names of the files under `dir`, which holds references named from
// `prefix` on; lock files are left out.
void loose_names(const std::string& dir, const std::string& prefix, std::vector<std::string>& out) {
  DIR* d = ::opendir(dir.c_str());
  if (!d) return;
  std::vector<std::string> subdirs;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    if (name == "." || name == "..") continue;
    const std::string path = dir + "/" + std::string(name);
    struct stat st;
    if (::stat(path.c_str(), &st) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      subdirs.emplace_back(name);
    } else if (S_ISREG(st.st_mode) && well_formed(prefix + std::string(name))) {
      out.push_back(prefix + std::string(name));
    }
  }
  ::closedir(d);
  for (const std::string& sub : subdirs) loose_names(dir + "/" + sub, prefix + sub + "/", out);
}

// A loose reference file: an id, or "ref: " and the name of another.
struct Loose {
  std::string name;
  std::optional<Oid> id;
  std::string symbolic;
};

std::optional<Loose> read_loose(const std::string& path, std::string name) {
  auto text = slurp(path);
  if (!text) return std::nullopt;
  Loose loose{std::move(name), std::nullopt, {}};
  if (text->starts_with(kSymbolic)) {
    while (!text->empty() && is_space(text->back())) text->pop_back();
    if (text->size() <= kSymbolic.size()) return std::nullopt;
    loose.symbolic = text->substr(kSymbolic.size());
    return loose;
  }
  loose.id = id_at(*text, 0);
  if (!loose.id || (text->size() > kHexSize && !is_space((*text)[kHexSize]))) return std::nullopt;
  return loose;
}

}  // namespace

bool well_formed(std::string_view name) {
  if (name == "@") return false;
  for (;;) {
    const std::size_t n = component(name);
    if (n == 0) return false;
    if (n == name.size()) return name.back() != '.';
    name.remove_prefix(n + 1);
  }
}

namespace {

// The packed references and the loose ones that could be read, a loose one
// hiding the packed one of its name: those with an id in `refs`, sorted, the
// symbolic ones left in `loose`. Fails on a packed-refs file that can't be
// parsed.
Status gather(git_repository* repo, Builder& refs, std::vector<Loose>& loose) {
  const std::string common = common_dir(repo);
  const char* own = git_repository_path(repo);
  if (common.empty() || !own) return Error{"could not list the references"};
  // References shared by the work trees live in the common directory; a
  // work tree's bisect references in its own.
  const std::string gitdir = own;

  // Mapped, not read: with many references the file is megabytes, parsed
  // once and dropped.
  if (const auto packed = objects::Mapping::open(common + "packed-refs");
      packed && !refs.packed({reinterpret_cast<const char*>(packed->data()), packed->size()}))
    return corrupted();

  std::vector<std::string> names;
  loose_names(common + "refs", "refs/", names);
  for (std::string& name : names) {
    const std::string& dir = name.starts_with("refs/bisect/") ? gitdir : common;
    std::string path = dir + name;
    if (auto read = read_loose(path, std::move(name))) loose.push_back(std::move(*read));
  }
  // A loose reference that could be read hides the packed one.
  std::vector<std::string> hidden;
  hidden.reserve(loose.size());
  for (const Loose& l : loose) hidden.push_back(l.name);
  std::sort(hidden.begin(), hidden.end());
  refs.sort();
  refs.hide(hidden);
  for (const Loose& l : loose)
    if (l.id) refs.add(l.name, *l.id);
  refs.sort();
  return Ok{};
}

}  // namespace

Result<References> parse_packed_refs(std::string_view file) {
  Builder refs;
  if (!refs.packed(file)) return corrupted();
  return refs.take();
}

Result<References> list_references(git_repository* repo) {
  Builder refs;
  std::vector<Loose> loose;
  if (auto gathered = gather(repo, refs, loose); !gathered) return gathered.take_error();

  // Symbolic references take the id their chain ends at.
  const auto symbolic_target = [&](std::string_view name) -> const std::string* {
    for (const Loose& l : loose)
      if (!l.id && l.name == name) return &l.symbolic;
    return nullptr;
  };
  std::vector<std::pair<std::string, References::Entry>> resolved;
  for (const Loose& l : loose) {
    if (l.id) continue;
    std::string_view target = l.symbolic;
    for (int hop = 0; hop < kMostHops; ++hop) {
      const std::string* next = symbolic_target(target);
      if (!next) break;
      target = *next;
    }
    if (symbolic_target(target)) continue;  // too long a chain, or a loop
    if (const References::Entry* e = refs.find(target)) {
      resolved.emplace_back(l.name, *e);
    } else if (!target.starts_with("refs/")) {
      // HEAD and the like: libgit2 knows where they live.
      git_reference* raw = nullptr;
      git_reference* raw_resolved = nullptr;
      if (git_reference_lookup(&raw, repo, std::string(target).c_str()) < 0) {
        git_error_clear();
        continue;
      }
      const Reference ref(raw);
      if (git_reference_resolve(&raw_resolved, ref.get()) < 0) {
        git_error_clear();
        continue;
      }
      const Reference direct(raw_resolved);
      References::Entry found;
      found.target = Oid::from(*git_reference_target(direct.get()));
      if (const git_oid* peeled = git_reference_target_peel(direct.get())) {
        found.peeled = Oid::from(*peeled);
        found.has_peeled = true;
      }
      resolved.emplace_back(l.name, found);
    }
  }
  for (const auto& [name, e] : resolved) {
    References::Entry& added = refs.add(name, e.target);
    added.peeled = e.peeled;
    added.has_peeled = e.has_peeled;
  }
  refs.sort();
  return refs.take();
}

Result<References> reference_names(git_repository* repo) {
  Builder refs;
  std::vector<Loose> loose;
  if (auto gathered = gather(repo, refs, loose); !gathered) return gathered.take_error();
  for (const Loose& l : loose)
    if (!l.id) refs.add(l.name, Oid{});
  refs.sort();
  return refs.take();
}

}  // namespace seltra::git2
