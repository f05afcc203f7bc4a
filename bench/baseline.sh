#!/bin/bash
# Builds the program alone as of COMMIT into OUT_DIR, unless that is already
# there, and prints the path of the binary: the release that the benchmark
# compares the one-CPU runs with. The sources go to OUT_DIR-src.
#
# usage: bench/baseline.sh COMMIT OUT_DIR
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
commit=$(git -C "$root" rev-parse --verify "$1^{commit}")
out=$2
src=$out-src

if [ ! -x "$out/soundpeel" ] || [ "$(cat "$out/commit" 2>/dev/null)" != "$commit" ]; then
    echo "building soundpeel ${commit:0:7} into $out" >&2
    rm -rf "$src" "$out"
    mkdir -p "$src"
    git -C "$root" archive "$commit" | tar -x -C "$src"
    cmake -S "$src" -B "$out" -DCMAKE_BUILD_TYPE=Release -DSOUNDPEEL_TESTS=OFF >/dev/null
    cmake --build "$out" --target soundpeel -j "${JOBS:-$(nproc)}" >/dev/null
    echo "$commit" >"$out/commit"
fi
echo "$(cd "$out" && pwd)/soundpeel"
