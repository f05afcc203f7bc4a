#!/bin/sh
# Prints the clang version the project's clang tools are used at (clang++,
# clang-format, clang-tidy, libFuzzer): the one named in CMakePresets.json,
# whose clang and fuzz presets build with it. Change it there alone.
set -eu
presets="$(dirname "$0")/../CMakePresets.json"
version=$(sed -n 's/.*"SOUNDPEEL_CLANG_VERSION": *"\([0-9][0-9]*\)".*/\1/p' "$presets" | head -n 1)
[ -n "$version" ] || { echo "clang-version: no SOUNDPEEL_CLANG_VERSION in $presets" >&2; exit 1; }
echo "$version"
