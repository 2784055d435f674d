#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>
#include <system_error>

#include "git2/handles.hpp"
#include "objects/objects.hpp"
#include "seltra/repo.hpp"

namespace seltra::git2 {

Error last_error(std::string_view fallback) {
  const git_error* e = git_error_last();
  if (e && e->message && *e->message) return Error{e->message};
  return Error{std::string(fallback)};
}

std::string common_dir(git_repository* repo) {
  const char* common = git_repository_commondir(repo);
  if (!common) return {};
  std::string dir = common;
  if (!dir.empty() && dir.back() != '/') dir += '/';
  return dir;
}

Library::Library() {
  if (git_libgit2_init() == 1) {
    git_libgit2_opts(GIT_OPT_ENABLE_STRICT_HASH_VERIFICATION, 0);
    git_libgit2_opts(GIT_OPT_ENABLE_CACHING, 0);
    // On 64-bit systems libgit2 maps each pack whole, so every page a read
    // touches stays resident. The History reads the commits that references
    // name from all over the pack: on a repository of 120 000 commits and
    // 1800 references that kept 30 MiB of the pack mapped. Windows of 2 MiB,
    // at most 8 MiB mapped, keep that to a few MiB at no measurable cost;
    // smaller ones made the reads slower.
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_SIZE, std::size_t{2} << 20);
    git_libgit2_opts(GIT_OPT_SET_MWINDOW_MAPPED_LIMIT, std::size_t{8} << 20);
  }
}
Library::Library(const Library&) : Library() {}

void RepositoryFree::operator()(git_repository* r) const noexcept {
  git_repository_free(r);
}
Library::~Library() {
  git_libgit2_shutdown();
}

}  // namespace seltra::git2

namespace seltra {
namespace {

std::string shown(const std::filesystem::path& p) {
  std::error_code ec;
  auto abs = std::filesystem::absolute(p, ec);
  std::string s = (ec ? p : abs.lexically_normal()).string();
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

bool is_accessible_dir(const std::filesystem::path& p) {
  struct stat st;
  return ::stat(p.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Whether the repository at `git_dir` opens once libgit2 stops checking who
// owns it: then that check was what failed (libgit2 1.5 reports it with an
// unrelated error code and text).
bool opens_unless_owner_is_checked(const std::string& git_dir) {
  int validating = 1;
  git_libgit2_opts(GIT_OPT_GET_OWNER_VALIDATION, &validating);
  if (!validating) return false;
  git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  git_repository* raw = nullptr;
  const int rc = git_repository_open(&raw, git_dir.c_str());
  git_repository_free(raw);
  git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 1);
  return rc == 0;
}

// git's words for a repository that another user owns (libgit2 1.5 only says
// "config value 'safe.directory' was not found"), naming the work tree, or
// the git directory of a bare repository, as git does.
Error dubious_ownership(std::string_view git_dir) {
  std::string path(git_dir);
  while (path.size() > 1 && path.back() == '/') path.pop_back();
  constexpr std::string_view kDotGit = "/.git";
  if (path.size() > kDotGit.size() && path.ends_with(kDotGit))
    path.resize(path.size() - kDotGit.size());
  return Error{"detected dubious ownership in repository at '" + path +
               "'; to trust it: git config --global --add safe.directory '" + path + "'"};
}

}  // namespace

Repository::Repository(git_repository* r) : handle_(r) {}
Repository::~Repository() = default;
Repository::Repository(Repository&&) noexcept = default;
Repository& Repository::operator=(Repository&& other) noexcept {
  objects_.reset();  // it borrows the handle that goes next
  handle_ = std::move(other.handle_);
  objects_ = std::move(other.objects_);
  return *this;
}

objects::Reader& Repository::objects() const {
  if (!objects_) objects_ = std::make_unique<objects::Reader>(handle_.get());
  return *objects_;
}

Result<Repository> Repository::discover(const std::filesystem::path& start) {
  git2::Library library;
  if (!is_accessible_dir(start)) {
    return Error{"Failed to access a directory, or path is not a directory: '" + shown(start) +
                 "'"};
  }
  git_buf found = GIT_BUF_INIT;
  int rc = git_repository_discover(&found, start.c_str(), 0, nullptr);
  if (rc == GIT_ENOTFOUND) {
    git_buf_dispose(&found);
    return Error{"Could not find a git repository in '" + shown(start) +
                 "' or in any of its parents"};
  }
  if (rc < 0) {
    git_buf_dispose(&found);
    return git2::last_error("repository discovery failed");
  }
  git_repository* raw = nullptr;
  rc = git_repository_open(&raw, found.ptr);
  const std::string git_dir(found.ptr);
  git_buf_dispose(&found);
  if (rc < 0) {
    Error error = git2::last_error("could not open the repository");
    if (opens_unless_owner_is_checked(git_dir)) return dubious_ownership(git_dir);
    return error;
  }
  return Repository(raw);
}

std::optional<std::filesystem::path> Repository::workdir() const {
  const char* w = git_repository_workdir(handle_.get());
  if (!w) return std::nullopt;
  std::string s(w);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

std::optional<Oid> Repository::head() const {
  git_oid id;
  if (git_reference_name_to_id(&id, handle_.get(), "HEAD") < 0) return std::nullopt;
  return Oid::from(id);
}

}  // namespace seltra
