#!/bin/sh
# Builds the scan fuzzer (the fuzz preset: clang, libFuzzer, AddressSanitizer,
# UBSan) and runs it for the seconds given (default 300) on fuzz/corpus,
# which it grows. Fails when the fuzzer fails or leaves any artefact: a
# crash, a timeout, running out of memory or a slow input.
# usage: fuzz/run.sh [SECONDS] [WORKERS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-300}
workers=${2:-$(nproc)}

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$workers"

mkdir -p fuzz/corpus
# Artefacts of each run in a folder of their own, so none is overwritten.
run=$(mktemp -d build/fuzz/run.XXXXXX)
status=0
build/fuzz/fuzz/scan_fuzz -max_total_time="$seconds" -fork="$workers" -max_len=8192 -timeout=10 \
    -print_final_stats=1 -artifact_prefix="$run/" fuzz/corpus >"$run/log" 2>&1 || status=$?
tail -20 "$run/log"

# Fork mode goes on after a timeout or running out of memory, and says so
# only by the artefact it leaves.
artefacts=$(find "$run" -type f ! -name log | wc -l)
if [ "$status" -ne 0 ] || [ "$artefacts" -ne 0 ]; then
    echo "fuzz: the fuzzer ended with status $status, leaving $artefacts artefacts in $run/, such as:"
    find "$run" -type f ! -name log | head -5
    echo "fuzz: the full log is $run/log"
    exit 1
fi
echo "fuzz: ran $seconds s on $workers workers with no finding; corpus now $(ls fuzz/corpus | wc -l) inputs"
