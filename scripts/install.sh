#!/bin/sh
# Installs a build under PREFIX, below DESTDIR when one is given, and keeps
# CMake's manifest of it apart, as MANIFEST (BUILD_DIR/make_install_manifest.txt
# by default; cpack and the tests install too, and would replace CMake's own),
# with DESTDIR in front of every path: the files as they were made, for
# scripts/uninstall.sh.
# usage: scripts/install.sh BUILD_DIR PREFIX [DESTDIR [MANIFEST]]
set -eu
build=$1
prefix=$2
# A relative DESTDIR is taken from where the install runs, once and for all.
destdir=${3:+$(realpath -ms "$3")}
manifest=${4:-$build/make_install_manifest.txt}
DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
# The manifest has no newline after its last line.
while IFS= read -r file || [ -n "$file" ]; do
    printf '%s%s\n' "$destdir" "$file"
done <"$build/install_manifest.txt" >"$manifest"
