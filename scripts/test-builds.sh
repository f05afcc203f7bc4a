#!/bin/sh
# Configures, builds and tests each preset named, in turn, and ends with one
# line that sums them up. Stops at the first build whose configuring,
# building or tests fail, with ctest's output of the failures just above.
# Tests that skipped (a tool or a kernel feature missing) are counted apart.
# usage: scripts/test-builds.sh PRESET...   (JOBS sets the parallelism)
set -u
cd "$(dirname "$0")/.."
jobs=${JOBS:-$(nproc)}
passed=""

# A build is named after its sanitizers if it has any, else after its preset.
label() {
    sanitize=$(sed -n 's/^SOUNDPEEL_SANITIZE:STRING=//p' "build/$1/CMakeCache.txt")
    if [ -n "$sanitize" ]; then echo "$sanitize" | tr , +; else echo "$1"; fi
}

stop() {
    echo "Tests failed: $1${passed:+ (passed before it:${passed#,})}."
    exit 1
}

for preset in "$@"; do
    # Every preset keeps its build in build/PRESET.
    log=build/$preset/ctest.log
    cmake --preset "$preset" >/dev/null || stop "$preset does not configure"
    cmake --build --preset "$preset" -j "$jobs" || stop "$preset does not build"
    rm -f "$log"
    ctest --preset "$preset" -j "$jobs" --output-log "$log"
    status=$?
    name=$(label "$preset")
    # ctest's own closing line: "NN% tests passed, F tests failed out of T".
    counts=$(sed -n 's/.* \([0-9][0-9]*\) tests failed out of \([0-9][0-9]*\)$/\1 \2/p' "$log" 2>/dev/null)
    failed=${counts% *}
    total=${counts#* }
    [ "$status" -eq 0 ] && [ "$failed" = 0 ] || stop "${counts:+$failed of $total }in the $name build"
    # ctest counts a skipped test as passed, and lists it as "N - NAME (Skipped)".
    skipped=$(grep -c '^[[:space:]]*[0-9][0-9]* - .* (Skipped)$' "$log")
    if [ "$skipped" -gt 0 ]; then
        passed="$passed, $name $((total - skipped)) (and $skipped skipped)"
    else
        passed="$passed, $name $total"
    fi
done
echo "All tests passed:${passed#,}."
