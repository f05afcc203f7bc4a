#!/bin/sh
# Installs a build under PREFIX, below DESTDIR when one is given, and keeps
# the list of the files it made with them, in share/soundpeel/install_manifest.txt
# under PREFIX: scripts/uninstall.sh reads it there, so the install can be
# removed with the same PREFIX and DESTDIR whatever became of the build. Its
# paths are relative to PREFIX, so a staged tree removes cleanly from
# wherever it ends up.
# usage: scripts/install.sh BUILD_DIR PREFIX [DESTDIR]
set -eu
build=$1
# A relative PREFIX or DESTDIR is taken from where the install runs, once and
# for all, as scripts/uninstall.sh takes it.
prefix=$(realpath -ms "$2")
destdir=${3:+$(realpath -ms "$3")}
DESTDIR=$destdir cmake --install "$build" --prefix "$prefix"
manifest=$destdir${prefix%/}/share/soundpeel/install_manifest.txt
umask 022
mkdir -p "$(dirname "$manifest")"
# CMake's own manifest names the files by their absolute path, without
# DESTDIR, and has no newline after its last line.
while IFS= read -r file || [ -n "$file" ]; do
    case $file in
    "${prefix%/}"/*) printf '%s\n' "${file#"${prefix%/}"/}" ;;
    *) echo "install: $file is not under $prefix" >&2; exit 1 ;;
    esac
done <"$build/install_manifest.txt" >"$manifest"
echo "-- Kept the list of these files: $manifest"
