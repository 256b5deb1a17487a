#!/usr/bin/env bash
# Builds the fuzz targets (fuzz/) with clang's libFuzzer, AddressSanitizer and UndefinedBehavior-
# Sanitizer in build-fuzz, and runs each for SECONDS (the first argument; 60 by default). A crash,
# a hang (one input over 25 s), a leak, running out of memory or a sanitizer report fails the
# run; the input that caused it is kept in build-fuzz/findings/<target>/. Each target's corpus
# grows in build-fuzz/corpus/<target>/, seeded from fuzz/corpus/<target>/, with fuzz/json.dict
# (the photo readers' targets: seeded from small photos written into build-fuzz/seeds/, no
# dictionary). Those targets link to libraries GCC builds in build-fuzz-gcc (fuzz/CMakeLists.txt).
# JOBS sets the build's parallelism; TARGETS (space-separated) runs some targets only;
# FUZZ_BUILD_DIR replaces build-fuzz. Not part of the tests.
set -euo pipefail
cd "$(dirname "$0")/.."

seconds=${1:-60}
build=${FUZZ_BUILD_DIR:-build-fuzz}
jobs=${JOBS:-$(nproc)}
all=(fuzz_recipe_document fuzz_preset fuzz_agent_lines fuzz_tool_arguments fuzz_mcp_server fuzz_bitmap fuzz_raw
     fuzz_metadata)
targets=(${TARGETS:-${all[@]}})

CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVODAZ_FUZZ=ON \
    -DVODAZ_BUILD_TESTS=OFF -DVODAZ_BUILD_BENCHMARKS=OFF >/dev/null
cmake --build "$build" -j "$jobs" --target "${targets[@]}" fuzz_seed_files

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:allocator_may_return_null=0"
# Allocations the libraries under the photo readers keep or lose inside themselves.
export LSAN_OPTIONS="suppressions=$PWD/scripts/sanitizers/lsan.supp:print_suppressions=0"
# The photo readers' seeds are written by a program of the build (fuzz/SeedFiles.cpp); what the
# HEIF encoder under it loses is no finding.
ASAN_OPTIONS=detect_leaks=0 "$build/fuzz/fuzz_seed_files" "$build/seeds"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
status=0
for target in "${targets[@]}"; do
    corpus=$build/corpus/$target
    findings=$build/findings/$target
    mkdir -p "$corpus" "$findings"
    seeds=()
    [ -d "fuzz/corpus/$target" ] && seeds=("fuzz/corpus/$target")
    [ -d "$build/seeds/$target" ] && seeds+=("$build/seeds/$target")
    # Every target but the photo readers reads JSON. Those see coverage of their harness alone
    # (the readers are GCC's), so their seeds stay in the corpus to be mutated whatever they cover.
    options=(-dict=fuzz/json.dict)
    # Their libraries are built without frame pointers: whole stacks let the suppressions match.
    asan=$ASAN_OPTIONS
    case $target in
    fuzz_bitmap | fuzz_raw | fuzz_metadata)
        options=(-keep_seed=1 -cross_over_uniform_dist=1)
        asan=$ASAN_OPTIONS:fast_unwind_on_malloc=0
        ;;
    esac
    echo "== $target: ${seconds} s"
    if ! ASAN_OPTIONS=$asan "$build/fuzz/$target" "${options[@]}" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 \
        -print_final_stats=1 -artifact_prefix="$findings/" "$corpus" "${seeds[@]}" >"$build/fuzz-$target.log" 2>&1; then
        echo "FAILED: $target (log: $build/fuzz-$target.log, input: $findings/)" >&2
        tail -n 40 "$build/fuzz-$target.log" >&2
        status=1
    else
        grep -E '^stat::number_of_executed_units|^stat::peak_rss_mb' "$build/fuzz-$target.log" | sed 's/^/   /'
    fi
done
exit $status
