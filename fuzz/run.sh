#!/bin/sh
# Builds the scan fuzzer with clang (libFuzzer, AddressSanitizer, UBSan) and
# runs it for the seconds given (default 300) on fuzz/corpus, which it grows.
# usage: fuzz/run.sh [SECONDS] [WORKERS]
set -eu
cd "$(dirname "$0")/.."
seconds=${1:-300}
workers=${2:-$(nproc)}
out=build/fuzz
mkdir -p "$out" fuzz/corpus
clang++-14 -std=c++2b -O1 -g -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
    -Isrc/scan fuzz/scan_fuzz.cpp $(ls src/scan/*.cpp | grep -v '_test\.cpp$') -o "$out/scan_fuzz"
"$out/scan_fuzz" -max_total_time="$seconds" -fork="$workers" -max_len=8192 -print_final_stats=1 \
    -artifact_prefix="$out/" fuzz/corpus 2>&1 | tail -20
