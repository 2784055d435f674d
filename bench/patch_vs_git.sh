#!/usr/bin/env bash
# Whole process against whole process: `seltra-probe patch REPO REV` against
# `git show --histogram -M --format= REV` over the newest COUNT commits of
# REPO, both writing to /dev/null, two ways: one process per commit (each
# side pays its start-up 2000 times; libgit2's start-up loads ~20 libraries
# and reads the system's certificate bundle, about 8 ms, where git needs
# about 1 ms), and one process for all the commits (start-up paid once, so
# the ratio is that of the work itself). Prints the totals and ratios.
# git is asked for first-parent diffs of merges, which is what the probe
# computes; its default for a merge is a combined diff, a different job.
#
#   bench/patch_vs_git.sh REPO
#   PROBE=path/to/seltra-probe COUNT=2000 ROUNDS=3 bench/patch_vs_git.sh REPO
#
# REPO defaults to $SELTRA_BENCH_REPO. Each round runs both loops; the best
# round of each counts, so a busy moment of a shared machine weighs less.
set -euo pipefail
cd "$(dirname "$0")/.."

repo=${1:-${SELTRA_BENCH_REPO:-}}
if [[ -z $repo ]]; then
  echo "usage: $0 REPO (or set SELTRA_BENCH_REPO)" >&2
  exit 2
fi
probe=${PROBE:-build/bench/tools/seltra-probe}
count=${COUNT:-2000}
rounds=${ROUNDS:-3}
if [[ ! -x $probe ]]; then
  echo "no probe at $probe (build it: cmake -S . -B build/bench -G Ninja -DCMAKE_BUILD_TYPE=Release && ninja -C build/bench seltra-probe)" >&2
  exit 2
fi

mapfile -t revs < <(git -C "$repo" rev-list --max-count="$count" HEAD)
echo "commits: ${#revs[@]} of $repo"

now() { date +%s%N; }
run_ours() { for r in "${revs[@]}"; do "$probe" patch "$repo" "$r" >/dev/null; done; }
run_git() { for r in "${revs[@]}"; do git -C "$repo" show --histogram -M --diff-merges=first-parent --format= "$r" >/dev/null; done; }
run_ours_once() { "$probe" patch "$repo" "${revs[@]}" >/dev/null; }
run_git_once() { git -C "$repo" show --histogram -M --diff-merges=first-parent --format= "${revs[@]}" >/dev/null; }

best_ours='' best_git=''
for ((i = 1; i <= rounds; i++)); do
  t0=$(now); run_ours; t1=$(now); run_git; t2=$(now)
  ours=$(((t1 - t0) / 1000000)) theirs=$(((t2 - t1) / 1000000))
  echo "round $i: seltra-probe patch ${ours} ms, git show ${theirs} ms"
  [[ -z $best_ours || $ours -lt $best_ours ]] && best_ours=$ours
  [[ -z $best_git || $theirs -lt $best_git ]] && best_git=$theirs
done
ratio=$(awk -v a="$best_ours" -v b="$best_git" 'BEGIN { printf "%.3f", a / b }')
echo "one process per commit, best: seltra-probe patch ${best_ours} ms, git show ${best_git} ms, ratio ${ratio}"

best_ours='' best_git=''
for ((i = 1; i <= rounds; i++)); do
  t0=$(now); run_ours_once; t1=$(now); run_git_once; t2=$(now)
  ours=$(((t1 - t0) / 1000000)) theirs=$(((t2 - t1) / 1000000))
  echo "round $i, one process: seltra-probe patch ${ours} ms, git show ${theirs} ms"
  [[ -z $best_ours || $ours -lt $best_ours ]] && best_ours=$ours
  [[ -z $best_git || $theirs -lt $best_git ]] && best_git=$theirs
done
ratio=$(awk -v a="$best_ours" -v b="$best_git" 'BEGIN { printf "%.3f", a / b }')
echo "one process for all commits, best: seltra-probe patch ${best_ours} ms, git show ${best_git} ms, ratio ${ratio}"
