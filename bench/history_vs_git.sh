#!/usr/bin/env bash
# Loading 32768 commits of all references: seltra-probe against git log.
#
# Usage: bench/history_vs_git.sh [REPO] [PROBE]
#   REPO   a repository made by bench/gen_repo.py (default /work/data/big)
#   PROBE  the seltra-probe binary (default build/bench/tools/seltra-probe)
# Environment: RUNS (default 15) timed runs per command, after 3 warm-ups.
#
# Both commands run in one hyperfine session, interleaved with the same
# warm-up, output discarded. Reports each mean, the ratio (ours / git's; the
# bar is 0.75, the aim 0.5) and each peak resident set (/usr/bin/time %M,
# median of five runs; the bar is ours <= git's). When the repository has a
# commit-graph file, git is timed both with it (as users run it) and with
# core.commitGraph=false; libgit2 1.5.1 cannot read git 2.39's graph files.
set -euo pipefail
cd "$(dirname "$0")/.."

repo=${1:-/work/data/big}
probe=${2:-build/bench/tools/seltra-probe}
runs=${RUNS:-15}
limit=32768

[ -d "$repo" ] || { echo "no repository at $repo (make one with bench/gen_repo.py)" >&2; exit 1; }
[ -x "$probe" ] || { echo "no probe at $probe (build the seltra-probe target)" >&2; exit 1; }
for tool in hyperfine python3 /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "needs $tool" >&2; exit 1; }
done

format='%H %P %an %ad %s'
ours=("$probe" history --limit "$limit" "$repo")
gitlog=(git -C "$repo" log --all -n "$limit" "--format=$format" --date=short)
gitlog_nograph=(git -C "$repo" -c core.commitGraph=false log --all -n "$limit" "--format=$format" --date=short)

quote() { local out= a; for a in "$@"; do out+=" $(printf '%q' "$a")"; done; echo "${out# }"; }

commands=("$(quote "${ours[@]}")" "$(quote "${gitlog[@]}")")
graph=no
if [ -f "$repo/.git/objects/info/commit-graph" ] || [ -d "$repo/.git/objects/info/commit-graphs" ]; then
  graph=yes
  commands+=("$(quote "${gitlog_nograph[@]}")")
fi

json=$(mktemp)
trap 'rm -f "$json"' EXIT
hyperfine -N --warmup 3 --runs "$runs" --style basic --export-json "$json" "${commands[@]}" >&2

peak() {  # median peak RSS in KiB over five runs
  local i
  for i in 1 2 3 4 5; do /usr/bin/time -f %M "$@" 2>&1 >/dev/null | tail -1; done | sort -n | sed -n 3p
}
mem_ours=$(peak "${ours[@]}")
mem_git=$(peak "${gitlog[@]}")
mem_nograph=
[ $graph = yes ] && mem_nograph=$(peak "${gitlog_nograph[@]}")

python3 - "$json" "$mem_ours" "$mem_git" "$mem_nograph" "$(git -C "$repo" rev-list --all --count)" <<'PY'
import json, sys
results = json.load(open(sys.argv[1]))["results"]
mem = [sys.argv[2], sys.argv[3], sys.argv[4]]
names = ["seltra-probe history", "git log", "git log, no commit-graph"]
print("repository: %s commits; loading %d" % (sys.argv[5], 32768))
for i, r in enumerate(results):
    print("%-26s mean %7.1f ms  sd %5.1f ms  peak %6.1f MiB" %
          (names[i], r["mean"] * 1000, r["stddev"] * 1000, int(mem[i]) / 1024))
ours = results[0]["mean"]
for i in range(1, len(results)):
    print("ratio against %-20s %.2f (bar 0.75, aim 0.5); memory %.2f (bar 1.00)" %
          (names[i] + ":", ours / results[i]["mean"], int(mem[0]) / int(mem[i])))
PY
