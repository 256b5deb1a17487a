#!/usr/bin/env bash
# Builds the render, queue, pipeline and mask tests with AddressSanitizer and UndefinedBehavior-
# Sanitizer (build-asan) and with ThreadSanitizer (build-tsan), and runs them. Any report fails.
# JOBS sets the build's parallelism; SANITIZERS="asan" or "tsan" runs one of the two; SUITES
# (space-separated) replaces the list of suites.
set -euo pipefail
cd "$(dirname "$0")/.."

suites=(${SUITES:-render_tests dispatch_tests pipeline_tests maskrender_tests})
jobs=${JOBS:-$(nproc)}
root=$PWD
# Widget suites run without a display, as under ctest.
export QT_QPA_PLATFORM=offscreen

build() {
    local dir=$1 sanitizer=$2
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVODAZ_BUILD_BENCHMARKS=OFF \
        -DVODAZ_SANITIZER="$sanitizer" >/dev/null
    # The suites' libraries bring the kernel library along (Tessaly depends on it).
    cmake --build "$dir" -j "$jobs" --target "${suites[@]}"
}

run() {
    local dir=$1 failed=0
    for suite in "${suites[@]}"; do
        echo "== $dir: $suite"
        # Death tests re-run the binary; the threadsafe style keeps that sound with threads about.
        "$dir/bin/$suite" --gtest_brief=1 --gtest_death_test_style=threadsafe || failed=1
    done
    return $failed
}

status=0
for sanitizer in ${SANITIZERS:-asan tsan}; do
    case $sanitizer in
    asan)
        build build-asan address
        ASAN_OPTIONS="detect_leaks=1:fast_unwind_on_malloc=0:abort_on_error=0:halt_on_error=1:detect_stack_use_after_return=1" \
            UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1" \
            LSAN_OPTIONS="suppressions=$root/scripts/sanitizers/lsan.supp:print_suppressions=0" \
            run build-asan || status=1
        ;;
    tsan)
        # oneTBB is not instrumented: its loops run on one thread, our own threads stay checked.
        build build-tsan thread
        TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$root/scripts/sanitizers/tsan.supp:print_suppressions=0" \
            run build-tsan || status=1
        ;;
    *) echo "unknown sanitizer $sanitizer" >&2; exit 2 ;;
    esac
done
exit $status
