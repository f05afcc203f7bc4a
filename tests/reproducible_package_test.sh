#!/bin/sh
# Builds the Debian package twice, from two copies of the source tree in
# folders of other names and depths, one after the other, the second built
# under another umask and both packed in other time zones, and requires the
# same bytes. Also requires that the program names neither folder, that the
# package's times are those of the last commit (of the changelog outside a
# git checkout), and that cpack refuses to pack under another umask.
# A cross build's package is built with its TOOLCHAIN file. Without dpkg-deb
# the test skips (status 77).
# usage: tests/reproducible_package_test.sh SOURCE_DIR CXX_COMPILER BUILD_TYPE [TOOLCHAIN]
set -eu
src=$1
cxx=$2
type=$3
toolchain=${4:-}
if ! command -v dpkg-deb >/dev/null; then
    echo "reproducible package test: no dpkg-deb here, so no Debian package: skipped"
    exit 77
fi
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "reproducible package test: $*"; exit 1; }
unset SOURCE_DATE_EPOCH

# The copies are no checkouts: they are shown the tree's repository.
if gitdir=$(git -C "$src" rev-parse --absolute-git-dir 2>/dev/null); then
    epoch=$(git -C "$src" log -1 --format=%ct)
else
    gitdir=""
    epoch=$(dpkg-parsechangelog -l "$src/doc/changelog" -S Timestamp)
fi

# package TREE: copies the sources to TREE (files dated now), builds what the
# package holds and packs it into TREE/out, with the umask of 022 a package
# needs.
package() {
    mkdir -p "$1"
    (cd "$src" && tar -cf - --exclude='./build*' --exclude=./demo --exclude=./.git --exclude=./BWAV-Output .) |
        tar -xmf - -C "$1"
    cmake -S "$1" -B "$1/out" -DCMAKE_BUILD_TYPE="$type" -DCMAKE_CXX_COMPILER="$cxx" -DSOUNDPEEL_TESTS=OFF \
        ${toolchain:+--toolchain "$toolchain"} \
        >"$scratch/log" 2>&1 || fail "configuring failed: $(cat "$scratch/log")"
    cmake --build "$1/out" -j "${JOBS:-8}" --target soundpeel soundpeel_docs >"$scratch/log" 2>&1 ||
        fail "building failed: $(cat "$scratch/log")"
    (cd "$1/out" && if [ -n "$gitdir" ]; then export GIT_DIR="$gitdir" GIT_WORK_TREE="$1"; fi &&
        umask 022 && cpack -G DEB >"$scratch/log" 2>&1) || fail "cpack failed: $(cat "$scratch/log")"
}

first=$scratch/a
second=$scratch/another/copy/of/the/sources
TZ=America/Adak package "$first"
sleep 1
(umask 077 && TZ=Pacific/Kiritimati package "$second")
(cd "$first/out" && umask 077 && cpack -G DEB -B "$scratch/masked" >/dev/null 2>&1) &&
    fail "cpack packed under umask 077"

one=$(ls "$first"/out/soundpeel_*.deb)
two=$(ls "$second"/out/soundpeel_*.deb)
dpkg-deb -x "$one" "$scratch/root"
strings -a "$scratch/root/usr/bin/soundpeel" | grep -F -e "$scratch" -e "$src" &&
    fail "the program names a build folder"
[ "$(stat -c %Y "$scratch/root/usr/bin/soundpeel")" = "$epoch" ] ||
    fail "the package's times are not $epoch: $(stat -c '%Y %y' "$scratch/root/usr/bin/soundpeel")"
sums=$(sha256sum "$one" "$two")
[ "$(echo "$sums" | cut -d' ' -f1 | uniq | wc -l)" -eq 1 ] || fail "two builds differ:
$sums"
echo "$(basename "$one") built twice, byte for byte the same: $(echo "$sums" | head -1 | cut -d' ' -f1)"
