#include <strings.h>
#include <sys/stat.h>

#include <cstddef>
#include <cstdlib>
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

// The environment variable `name`; nullptr when it is unset or empty.
const char* env(const char* name) {
  const char* value = std::getenv(name);
  return value && *value ? value : nullptr;
}

// git's reading of a boolean variable.
bool env_true(const char* name) {
  const char* value = env(name);
  if (!value) return false;
  for (const char* yes : {"1", "true", "yes", "on"})
    if (::strcasecmp(value, yes) == 0) return true;
  return false;
}

// Whether `a` (may be null) and `b` name the same existing directory.
bool same_directory(const char* a, const char* b) {
  struct stat sa;
  struct stat sb;
  return a && ::stat(a, &sa) == 0 && ::stat(b, &sb) == 0 && sa.st_dev == sb.st_dev &&
         sa.st_ino == sb.st_ino;
}

using RepositoryHandle = std::unique_ptr<git_repository, git2::RepositoryFree>;

// The names git reads from the environment to find the repository and its
// work tree; each null when unset. Set but empty is no name, which git
// refuses (refused_empty).
struct GitEnvironment {
  const char* git_dir = std::getenv("GIT_DIR");
  const char* work_tree = std::getenv("GIT_WORK_TREE");
  const char* common_dir = std::getenv("GIT_COMMON_DIR");
};

// git's words for a name of the environment set but empty; empty when none is.
std::string refused_empty(const GitEnvironment& named) {
  if (named.git_dir && !*named.git_dir) return "not a git repository: ''";
  if (named.work_tree && !*named.work_tree) return "The empty string is not a valid path";
  if (named.common_dir && !*named.common_dir)
    return "not a git repository (or any of the parent directories): .git";
  return {};
}

// Whether the repository's own configuration file names a work tree
// (core.worktree). git reads it there only, and not at all for a linked work
// tree (a git directory with a separate common directory).
bool names_work_tree(git_repository* repo) {
  if (git_repository_is_worktree(repo)) return false;
  const std::string file = std::string(git_repository_path(repo)) + "config";
  git_config* raw = nullptr;
  if (git_config_open_ondisk(&raw, file.c_str()) < 0) {
    git_error_clear();
    return false;
  }
  const git2::Config config(raw);
  git_config_entry* entry = nullptr;
  const bool named = git_config_get_entry(&entry, config.get(), "core.worktree") == 0;
  git_config_entry_free(entry);
  git_error_clear();
  return named;
}

// The work tree git gives the repository: GIT_WORK_TREE; else, with GIT_DIR
// and neither core.bare nor core.worktree deciding, the current directory;
// else none of our own (libgit2's reading of core.bare, core.worktree and of
// a linked work tree's link is git's). Empty for none.
Result<std::string> wanted_work_tree(git_repository* repo, const GitEnvironment& named) {
  if (named.work_tree) return std::string(named.work_tree);
  if (!named.git_dir || (git_repository_is_bare(repo) && !git_repository_is_worktree(repo)) ||
      names_work_tree(repo))
    return std::string();
  std::error_code ec;
  const std::filesystem::path here = std::filesystem::current_path(ec);
  if (ec) return Error{"Unable to read current working directory: " + ec.message()};
  return here.string();
}

// Opens the repository that git would use in `start`: the one GIT_DIR names
// (relative to the current directory) or else the one found by searching
// upwards from `start`, with the work tree git gives it (wanted_work_tree).
// libgit2 1.5 reads GIT_DIR, GIT_CEILING_DIRECTORIES,
// GIT_DISCOVERY_ACROSS_FILESYSTEM, GIT_OBJECT_DIRECTORY, GIT_INDEX_FILE and
// GIT_NAMESPACE as git does, but refuses outright when GIT_WORK_TREE or
// GIT_COMMON_DIR is set, and takes a work tree from GIT_DIR's place: then the
// repository is opened by the same rules without the environment, and its
// work tree set afterwards. GIT_COMMON_DIR cannot be given to libgit2 1.5: it
// may only name the common directory the repository has anyway.
Result<RepositoryHandle> open_as_git_would(const std::filesystem::path& start) {
  const GitEnvironment named;
  if (std::string refused = refused_empty(named); !refused.empty())
    return Error{std::move(refused)};
  git_repository* raw = nullptr;
  int rc;
  if (!named.work_tree && !named.common_dir) {
    // Given a start, libgit2 1.5 searches from it and never looks at GIT_DIR.
    rc = git_repository_open_ext(&raw, named.git_dir ? nullptr : start.c_str(),
                                 GIT_REPOSITORY_OPEN_FROM_ENV, nullptr);
  } else if (named.git_dir) {
    // As git, GIT_DIR names the git directory itself, never a work tree
    // holding one.
    rc = git_repository_open_ext(&raw, named.git_dir,
                                 GIT_REPOSITORY_OPEN_NO_SEARCH | GIT_REPOSITORY_OPEN_NO_DOTGIT,
                                 nullptr);
  } else {
    const unsigned flags =
        env_true("GIT_DISCOVERY_ACROSS_FILESYSTEM") ? GIT_REPOSITORY_OPEN_CROSS_FS : 0;
    rc = git_repository_open_ext(&raw, start.c_str(), flags, env("GIT_CEILING_DIRECTORIES"));
  }
  RepositoryHandle repo(raw);
  if (rc < 0) {
    if (rc != GIT_ENOTFOUND) return git2::last_error("could not open the repository");
    if (named.git_dir) return Error{"not a git repository: '" + std::string(named.git_dir) + "'"};
    return Error{"Could not find a git repository in '" + shown(start) +
                 "' or in any of its parents"};
  }
  if (named.common_dir && !same_directory(git_repository_commondir(repo.get()), named.common_dir)) {
    std::string git_dir = git_repository_path(repo.get());
    while (git_dir.size() > 1 && git_dir.back() == '/') git_dir.pop_back();
    return Error{"GIT_COMMON_DIR '" + std::string(named.common_dir) +
                 "' is not the common directory of '" + git_dir +
                 "': seltra cannot read a repository split that way"};
  }
  auto work_tree = wanted_work_tree(repo.get(), named);
  if (!work_tree) return work_tree.take_error();
  // libgit2 1.5 leaks its copy of the path when the work tree is already the
  // one given (GIT_DIR=x/.git GIT_WORK_TREE=x), so that case skips the call.
  if (!work_tree->empty() &&
      !same_directory(git_repository_workdir(repo.get()), work_tree->c_str())) {
    if (git_repository_set_workdir(repo.get(), work_tree->c_str(), 0) < 0)
      return git2::last_error("could not set the work tree");
  }
  return repo;
}

// The git directory of the repository that opens once libgit2 stops checking
// who owns it, when opening it failed: then that check was what failed
// (libgit2 1.5 reports it with an unrelated error code and text). Empty
// otherwise.
std::string owned_by_another(const std::filesystem::path& start) {
  int validating = 1;
  git_libgit2_opts(GIT_OPT_GET_OWNER_VALIDATION, &validating);
  if (!validating) return {};
  git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 0);
  std::string git_dir;
  if (auto repo = open_as_git_would(start)) git_dir = git_repository_path(repo->get());
  git_libgit2_opts(GIT_OPT_SET_OWNER_VALIDATION, 1);
  return git_dir;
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
  auto repo = open_as_git_would(start);
  if (!repo) {
    Error error = repo.take_error();
    if (const std::string git_dir = owned_by_another(start); !git_dir.empty())
      return dubious_ownership(git_dir);
    return error;
  }
  return Repository(repo->release());
}

std::optional<std::filesystem::path> Repository::workdir() const {
  const char* w = git_repository_workdir(handle_.get());
  if (!w) return std::nullopt;
  std::string s(w);
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return std::filesystem::path(s);
}

std::filesystem::path Repository::gitdir() const {
  std::string s = git_repository_path(handle_.get());
  while (s.size() > 1 && s.back() == '/') s.pop_back();
  return s;
}

std::optional<Oid> Repository::head() const {
  git_oid id;
  if (git_reference_name_to_id(&id, handle_.get(), "HEAD") < 0) return std::nullopt;
  return Oid::from(id);
}

}  // namespace seltra
