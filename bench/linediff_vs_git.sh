#!/usr/bin/env bash
# Whole process against whole process: `seltra-probe blobdiff A B` and
# `git diff --no-index --histogram A B` on the same file pairs, timed side by
# side by hyperfine in one run. Prints one row per pair with both means and
# their ratio (ours / git; at most 1.0 is the bar).
#
#   bench/linediff_vs_git.sh [PATH/TO/seltra-probe]
#
# The pairs are C-like source text of 1 000, 10 000 and 100 000 lines with few
# changes (20 scattered edits), many changes (about one line in five) and,
# for the largest size, every line changed, generated into a temporary
# directory from fixed seeds; a pair of empty files shows the cost of starting
# each program.
set -euo pipefail
cd "$(dirname "$0")/.."

probe=${1:-build/bench/tools/seltra-probe}
[ -x "$probe" ] || { echo "no seltra-probe at $probe (pass its path)" >&2; exit 1; }
command -v hyperfine >/dev/null || { echo "hyperfine is needed" >&2; exit 1; }

# git without the user's configuration, as the tests run it.
export GIT_CONFIG_NOSYSTEM=1 GIT_CONFIG_GLOBAL=/dev/null

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# gen LINES MODE SEED OLD NEW: MODE is few, many or all.
gen() {
  awk -v lines="$1" -v mode="$2" -v seed="$3" -v old="$4" -v new="$5" '
    function name() { return names[int(rand() * 12)] (rand() < 0.3 ? int(rand() * 50) : "") }
    function stmt(depth,   s, i, r) {
      s = ""
      for (i = 0; i < depth; i++) s = s "\t"
      r = rand()
      if (r < 0.1) return s "return " name() ";"
      if (r < 0.15) return ""
      if (r < 0.2) return s "}"
      return s name() " = " name() "(" name() ", " int(rand() * 100) ");"
    }
    BEGIN {
      srand(seed)
      split("i n len buf ctx node count err size list next value", names, " ")
      for (k = 1; k <= 12; k++) names[k - 1] = names[k]
      edits = mode == "few" ? 20 : 0
      for (k = 0; k < edits; k++) at[int(rand() * lines)] = 1
      n = 0; depth = 1
      while (n < lines) {
        if (n % 40 == 0) { line = "static int " name() "_" n "(int " name() ")"; depth = 1 }
        else if (n % 40 == 1) line = "{"
        else if (n % 40 == 39) line = "}"
        else {
          if (rand() < 0.1) depth = 1 + int(rand() * 3)
          line = stmt(depth)
        }
        print line > old
        change = mode == "all" || (mode == "many" && rand() < 0.2) || (n in at)
        if (!change) print line > new
        else {
          r = rand()
          if (r < 0.5) print stmt(depth) " /* changed */" > new
          else if (r < 0.75) { print line > new; print stmt(depth) > new }
        }
        n++
      }
    }'
}

rows=()
# Two empty files first: what starting each program costs.
for lines in 0 1000 10000 100000; do
  modes="few many"
  [ "$lines" = 0 ] && modes="empty"
  [ "$lines" = 100000 ] && modes="few many all"
  for mode in $modes; do
    a="$work/$lines-$mode.a"; b="$work/$lines-$mode.b"
    if [ "$mode" = empty ]; then : >"$a"; : >"$b"; else gen "$lines" "$mode" 42 "$a" "$b"; fi
    # git exits with 1 when the files differ, so hyperfine must ignore exit
    # codes; check the probe's once here instead.
    "$probe" blobdiff "$a" "$b" >/dev/null || { echo "seltra-probe failed on $a $b" >&2; exit 1; }
    csv="$work/$lines-$mode.csv"
    hyperfine -N -i --warmup 5 --min-runs 30 --style none --export-csv "$csv" \
      -n seltra "$probe blobdiff $a $b" \
      -n git "git diff --no-index --histogram $a $b" >/dev/null 2>&1 || true
    # Columns: command, mean, stddev, median, user, system, min, max.
    rows+=("$(awk -F, -v what="$lines lines, $mode" '
      NR > 1 { median[$1] = $4; cpu[$1] = $5 + $6 }
      END {
        if (!("seltra" in median) || !("git" in median)) { printf "%-20s  failed\n", what; exit }
        printf "%-20s  seltra %8.2f ms  git %8.2f ms  ratio %.2f  cpu ratio %.2f\n", what,
          median["seltra"] * 1000, median["git"] * 1000, median["seltra"] / median["git"],
          cpu["seltra"] / cpu["git"]
      }' "$csv")")
  done
done
printf '%s\n' "${rows[@]}"
