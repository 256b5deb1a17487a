#!/usr/bin/env bash
# Installs what the build needs, builds everything (benchmarks included) and runs the tests.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
build=${BUILD_DIR:-build}
# A full build with its test files takes about 2.5 GB; a full disk shows up later as odd compiler errors.
for dir in . "${TMPDIR:-/tmp}"; do
  free_mb=$(df -Pm "$dir" | awk 'NR == 2 { print $4 }')
  if [ "${free_mb:-0}" -lt 3000 ]; then
    echo "warning: only ${free_mb} MB free under $dir; the build and tests need about 2500 MB" >&2
  fi
done
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVODAZ_WARNINGS_AS_ERRORS=ON >/dev/null
cmake --build "$build"
ctest --test-dir "$build" --output-on-failure -j "$(nproc)"
