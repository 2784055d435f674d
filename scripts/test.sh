#!/usr/bin/env bash
# Builds seltra twice (warnings as errors; then AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs every test in both builds.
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
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  run_build build/sanitize -DCMAKE_BUILD_TYPE=Debug -DSELTRA_SANITIZE=ON
