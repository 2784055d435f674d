#!/usr/bin/env bash
# Builds seltra three times (warnings as errors; ThreadSanitizer for the tests
# that load histories; then AddressSanitizer and UndefinedBehaviorSanitizer)
# and runs the tests in each build.
set -euo pipefail
cd "$(dirname "$0")/.."

jobs=$(nproc)

# Formatting first: it takes a second and says exactly which file drifted.
git ls-files -z '*.cpp' '*.hpp' | xargs -0 clang-format --dry-run -Werror
scripts/check-sources.sh
generator=()
if command -v ninja >/dev/null 2>&1; then generator=(-G Ninja); fi

run_build() {
  local dir=$1; shift
  cmake -S . -B "$dir" "${generator[@]}" -DSELTRA_WERROR=ON "$@"
  cmake --build "$dir" -j "$jobs"
  ctest --test-dir "$dir" --output-on-failure -j "$jobs" --timeout 600
}

run_build build/test -DCMAKE_BUILD_TYPE=RelWithDebInfo

# The checks of .clang-tidy on our libraries, with the flags of the build
# above; a few files per run, as many runs as cores (about two minutes of
# processor time in all).
git ls-files -z 'base/*.cpp' 'core/*.cpp' 'term/*.cpp' 'tui/*.cpp' |
  xargs -0 -n 2 -P "$jobs" clang-tidy -p build/test --quiet
# The History's walk reads ahead on a second thread: the tests that load
# histories (the core's and the end-to-end ones, which start the programs
# built here) again under ThreadSanitizer.
cmake -S . -B build/tsan "${generator[@]}" -DSELTRA_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DSELTRA_TSAN=ON
cmake --build build/tsan -j "$jobs" --target pure_tests core_tests e2e_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build/tsan --output-on-failure -j "$jobs" --timeout 600 -L 'core|e2e'

ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DSELTRA_SANITIZE=ON
