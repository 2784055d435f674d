// seltra-probe: the sub-commands that read no repository are built in; the
// others live in the module seltra-probe-repo.so beside this program, loaded
// only when one of them is asked for. libgit2 and the libraries it pulls in
// cost about 2 ms at every start, more than a whole small blob diff.

#include <dlfcn.h>
#include <limits.h>
#include <unistd.h>

#include <cstdio>
#include <string>

#include "probe.hpp"

namespace {

using ModuleEntry = int (*)(int, char**);

// The directory of this program, with a trailing "/".
std::string own_directory() {
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
  if (n <= 0) return "";
  std::string path(buf, static_cast<std::size_t>(n));
  return path.substr(0, path.rfind('/') + 1);
}

}  // namespace

int main(int argc, char** argv) {
  int status = probe::dispatch(argc, argv);
  if (status >= 0) return status;

  const std::string module = own_directory() + "seltra-probe-repo.so";
  void* handle = ::dlopen(module.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) return probe::fail(::dlerror());
  auto run = reinterpret_cast<ModuleEntry>(::dlsym(handle, "seltra_probe_repo_dispatch"));
  auto usage = reinterpret_cast<void (*)()>(::dlsym(handle, "seltra_probe_repo_usage"));
  if (!run || !usage) return probe::fail(module + ": not a probe module");
  status = run(argc, argv);
  if (status >= 0) return status;
  std::fprintf(stderr, "usage:\n");
  probe::print_usage();
  usage();
  return 1;
}
