#!/usr/bin/env bash
# Builds two revisions of seltra and runs bench/compare.py on them: the
# History's whole load, first frame, peak memory, keys during the load and
# the path-limited load, side by side with git on the shared real history
# and the generated repositories.
#
# Usage: bench/compare.sh OLD NEW [compare.py options: --runs N --cores 0,1 --only ... --measures ...]
#   OLD, NEW  revisions (anything git rev-parse takes)
# Environment: COMPARE_DIR (default /tmp/seltra-compare) holds the builds,
# one per commit (kept and reused), and the copies of the repositories.
#
# Each revision is exported with git archive and built in Release with
# benchmarks on (targets seltra and seltra-probe), so uncommitted changes are
# never measured.
set -euo pipefail
cd "$(dirname "$0")/.."
[ $# -ge 2 ] || { sed -n '2,14p' "$0" >&2; exit 2; }
dir=${COMPARE_DIR:-/tmp/seltra-compare}
mkdir -p "$dir"

build() {  # prints the build directory of revision $1
  local rev src out
  rev=$(git rev-parse --verify "$1^{commit}")
  src=$dir/src-$rev
  out=$dir/build-$rev
  if [ ! -x "$out/tui/seltra" ] || [ ! -x "$out/tools/seltra-probe" ]; then
    rm -rf "$src"
    mkdir -p "$src"
    git archive "$rev" | tar -x -C "$src"
    echo "building $1 ($rev)" >&2
    cmake -S "$src" -B "$out" -G Ninja -DCMAKE_BUILD_TYPE=Release -DSELTRA_BENCH=ON >/dev/null
    cmake --build "$out" -j "${JOBS:-4}" --target seltra seltra-probe >/dev/null
  fi
  echo "$out"
}

old=$(build "$1")
new=$(build "$2")
shift 2
exec python3 bench/compare.py "$old" "$new" --work "$dir/data" "$@"
