#!/usr/bin/env bash
# Sources are listed by hand in the CMakeLists.txt files, so a new file left
# out of its list would go unbuilt and untested without a sound. Checks that
# every tracked .cpp file is named in the CMakeLists.txt of the nearest folder
# above it that has one (as its path from there, with or without ".cpp").
set -euo pipefail
cd "$(dirname "$0")/.."

status=0
while IFS= read -r -d '' file; do
  dir=$(dirname "$file")
  while [[ $dir != . && ! -f $dir/CMakeLists.txt ]]; do dir=$(dirname "$dir"); done
  stem=${file%.cpp}
  [[ $dir != . ]] && stem=${stem#"$dir"/}
  if ! grep -qE "(^|[[:space:](])${stem//./\\.}(\\.cpp)?([[:space:])]|$)" "$dir/CMakeLists.txt"; then
    echo "$file is not listed in $dir/CMakeLists.txt" >&2
    status=1
  fi
done < <(git ls-files -z '*.cpp')
exit $status
