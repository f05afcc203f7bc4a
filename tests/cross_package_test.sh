#!/bin/sh
# The Debian package of a cross build, checked as the native one is: builds
# the program dynamically linked with the TOOLCHAIN file, in a scratch folder
# (the cross build that runs this test may be a static one), and runs
# tests/package_test.sh on it, with that build's programs under EMULATOR.
# usage: tests/cross_package_test.sh SOURCE_DIR TOOLCHAIN BARSGEN EMULATOR
set -eu
src=$1
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
cmake -S "$src" -B "$scratch/build" --toolchain "$2" -DCMAKE_BUILD_TYPE=Release -DSOUNDPEEL_TESTS=OFF \
    >"$scratch/log" 2>&1 || { cat "$scratch/log"; exit 1; }
cmake --build "$scratch/build" -j "${JOBS:-8}" --target soundpeel soundpeel_docs >"$scratch/log" 2>&1 ||
    { cat "$scratch/log"; exit 1; }
status=0
"$(dirname "$0")/package_test.sh" "$scratch/build" "$3" "$4" || status=$?
exit $status
