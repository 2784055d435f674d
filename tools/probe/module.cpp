// The entry points of seltra-probe-repo.so, the probe's sub-commands that
// read a repository.

#include "probe.hpp"

extern "C" __attribute__((visibility("default"))) int seltra_probe_repo_dispatch(int argc,
                                                                                 char** argv) {
  return probe::dispatch(argc, argv);
}

extern "C" __attribute__((visibility("default"))) void seltra_probe_repo_usage() {
  probe::print_usage();
}
