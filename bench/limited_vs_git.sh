#!/usr/bin/env bash
# Loading the History limited to one path: seltra-probe against git doing the
# same work, the walk of 32768 commits of all references and the tree
# comparisons of those commits at the path.
#
# Usage: bench/limited_vs_git.sh [REPO] [PROBE] [PATH...]
#   REPO   a repository made by bench/gen_repo.py (default /work/data/big)
#   PROBE  the seltra-probe binary (default build/bench/tools/seltra-probe)
#   PATH   paths relative to the repository's top (default: a file two
#          levels deep, a directory, and a path that never existed)
# Environment: RUNS (default 10) timed runs per command, after 2 warm-ups.
#
# For each path, one hyperfine session runs, interleaved:
#   seltra-probe history REPO REPO/PATH
#   git log --all -n 32768 --format=%H | git diff-tree --stdin -r --name-only -- PATH
# and reports each mean, the ratio (ours / git's; the bar is 0.75) and the
# peak resident set of each (/usr/bin/time %M, median of five runs; for the
# pipeline the larger of its two processes), next to the unlimited load's.
set -euo pipefail
cd "$(dirname "$0")/.."

repo=${1:-/work/data/big}
probe=${2:-build/bench/tools/seltra-probe}
shift $(( $# < 2 ? $# : 2 ))
paths=("$@")
runs=${RUNS:-10}
limit=32768

[ -d "$repo" ] || { echo "no repository at $repo (make one with bench/gen_repo.py)" >&2; exit 1; }
[ -x "$probe" ] || { echo "no probe at $probe (build the seltra-probe target)" >&2; exit 1; }
for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done
if [ ${#paths[@]} -eq 0 ]; then
  # The most changed file two levels deep among the newest commits, its
  # top directory, and a path that never existed.
  file=$(git -C "$repo" log -n 3000 --name-only --format= | awk -F/ 'NF == 3' | sort | uniq -c |
         sort -rn | awk 'NR == 1 { print $2 }')
  paths=("$file" "${file%%/*}" "no/such/path")
fi

quote() { local out= a; for a in "$@"; do out+=" $(printf '%q' "$a")"; done; echo "${out# }"; }
peak() {  # median peak RSS in KiB over five runs
  local i
  for i in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 3p
}

json=$(mktemp)
trap 'rm -f "$json"' EXIT
mem_full=$(peak "$probe" history --limit "$limit" "$repo")
echo "repository: $(git -C "$repo" rev-list --all --count) commits; walking $limit"
echo "unlimited load: peak $(python3 -c "print('%.1f' % ($mem_full / 1024))") MiB"
for path in "${paths[@]}"; do
  ours=("$probe" history --limit "$limit" "$repo" "$repo/$path")
  pipeline="git -C $(printf '%q' "$repo") log --all -n $limit --format=%H |"
  pipeline+=" git -C $(printf '%q' "$repo") diff-tree --stdin -r --name-only -- $(printf '%q' "$path")"
  theirs=(sh -c "$pipeline")
  hyperfine -N --warmup 2 --runs "$runs" --style basic --export-json "$json" \
    "$(quote "${ours[@]}")" "$(quote "${theirs[@]}")" >&2
  mem_ours=$(peak "${ours[@]}")
  mem_git=$(peak "${theirs[@]}")
  listed=$("${ours[@]}" | wc -l)
  python3 - "$json" "$path" "$listed" "$mem_ours" "$mem_git" "$mem_full" <<'PY'
import json, sys
r = json.load(open(sys.argv[1]))["results"]
path, listed = sys.argv[2], int(sys.argv[3])
ours, git, full = int(sys.argv[4]), int(sys.argv[5]), int(sys.argv[6])
print("%-40s %6d commits  ours %7.1f ms (sd %5.1f)  git %7.1f ms (sd %5.1f)  ratio %.2f (bar 0.75)"
      % (path, listed, r[0]["mean"] * 1000, r[0]["stddev"] * 1000, r[1]["mean"] * 1000,
         r[1]["stddev"] * 1000, r[0]["mean"] / r[1]["mean"]))
print("%-40s peak ours %.1f MiB, git %.1f MiB, unlimited load %.1f MiB (+%.1f MiB)"
      % ("", ours / 1024, git / 1024, full / 1024, (ours - full) / 1024))
PY
done
