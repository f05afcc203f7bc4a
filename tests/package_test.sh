#!/bin/sh
# Installs the build under a scratch prefix and uninstalls it again, builds the
# Debian package, checks its metadata with dpkg-deb and lintian, unpacks it
# into a scratch root and runs the program found there on a sample archive.
# usage: tests/package_test.sh BUILD_DIR BARSGEN
set -eu
build=$1
barsgen=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "package test: $*"; exit 1; }

cmake --install "$build" --prefix "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/soundpeel" ] || fail "no bin/soundpeel under the prefix"
[ -f "$scratch/prefix/share/man/man1/soundpeel.1.gz" ] || fail "no man page under the prefix"
installed=$(cd "$scratch/prefix" && find . ! -type d | sort)
cp "$build/install_manifest.txt" "$scratch/manifest"
removed=$("$(dirname "$0")/../scripts/uninstall.sh" "$scratch/manifest" "$scratch/prefix") ||
    fail "uninstall failed: $removed"
left=$(cd "$scratch/prefix" && find . ! -type d -o -name soundpeel)
[ -z "$left" ] || fail "uninstall left $left"
[ "$(echo "$removed" | sed -n "s|^Removed $scratch/prefix|.|p" | grep -v '/$' | sort)" = "$installed" ] ||
    fail "uninstall did not name every file it removed: $removed"

(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) || fail "cpack failed"
deb=$(ls "$scratch"/package/soundpeel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
echo "$depends" | grep -q "libboost-filesystem1.74.0" || fail "Depends lacks Boost.Filesystem: $depends"
echo "$depends" | grep -q "libsodium23" || fail "Depends lacks libsodium: $depends"
# Past the summary, every line of the description starts with exactly one
# space: one with two would be shown verbatim.
dpkg-deb -f "$deb" Description | tail -n +2 | grep -qv "^ [^ ]" && fail "description lines out of form"
if command -v lintian >/dev/null; then
    lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic,experimental \
        --suppress-tags-from-file "$(dirname "$0")/lintian-overrides" "$deb" ||
        fail "lintian found problems"
fi

dpkg-deb -x "$deb" "$scratch/root"
mkdir "$scratch/run"
cd "$scratch/run"
"$barsgen" Stage.bars Intro:320 Loop:200 Intro:176
"$scratch/root/usr/bin/soundpeel" Stage.bars >report
tail -1 report | grep -qx "Done! Processed 1 BARS files and generated 3 BWAV files in total." || fail "$(cat report)"
[ "$(ls BWAV-Output/Stage | sort | tr '\n' ' ')" = "Intro-1.bwav Intro.bwav Loop.bwav " ] || fail "wrong files"
[ "$(cat BWAV-Output/Stage/*.bwav | wc -c)" -eq $((320 + 200 + 176)) ] || fail "wrong sizes"
echo "package $(basename "$deb") installs and runs; Depends: $depends"
