#!/bin/sh
# Packs the release tarball of one architecture from the static build at hand,
# and makes it again as make release does, from a copy of the source tree in
# a folder of another name and depth, under another umask and time zone, and
# requires the same bytes, and SHA256SUMS that match them, alone in the
# release folder with the tarball. Also requires that the tarball holds just
# the static program, its manual page, the README and the LICENSE, owned by
# root and dated at the last commit, and that the program in it runs (an
# arm64 one under qemu-aarch64-static).
# usage: tests/reproducible_release_test.sh SOURCE_DIR BUILD_DIR ARCH
set -eu
src=$1
build=$2
arch=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "reproducible release test: $*"; exit 1; }
unset SOURCE_DATE_EPOCH

# The copies are no checkouts: they are shown the tree's repository.
gitdir=$(git -C "$src" rev-parse --absolute-git-dir 2>/dev/null) || gitdir=""
if [ -n "$gitdir" ]; then
    epoch=$(git -C "$src" log -1 --format=%ct)
else
    epoch=$(dpkg-parsechangelog -l "$src/doc/changelog" -S Timestamp)
fi

first=$scratch/a
tarball=$(TZ=America/Adak "$src/scripts/pack-release.sh" "$build" "$first" "$arch") ||
    fail "packing the build failed"

second=$scratch/another/copy/of/the/sources
mkdir -p "$second"
(cd "$src" && tar -cf - --exclude='./build*' --exclude=./demo --exclude=./.git --exclude=./BWAV-Output .) |
    tar -xmf - -C "$second"
sleep 1
(umask 077 && if [ -n "$gitdir" ]; then export GIT_DIR="$gitdir" GIT_WORK_TREE="$second"; fi &&
    TZ=Pacific/Kiritimati "$second/scripts/release.sh" "$second/dist" "$arch" >"$scratch/log" 2>&1) ||
    fail "release failed: $(cat "$scratch/log")"

cmp "$first/$tarball" "$second/dist/$tarball" || fail "two builds of $tarball differ"
(cd "$second/dist" && sha256sum -c --quiet SHA256SUMS) || fail "SHA256SUMS does not match"
[ "$(cat "$second/dist/SHA256SUMS")" = "$(cd "$first" && sha256sum "$tarball")" ] ||
    fail "SHA256SUMS is $(cat "$second/dist/SHA256SUMS")"
# What is handed out, and nothing else: the build is kept apart.
handed=$(find "$second/dist" -mindepth 1 -printf '%f\n' | LC_ALL=C sort)
[ "$handed" = "$(printf 'SHA256SUMS\n%s' "$tarball")" ] || fail "the release folder holds $handed"
[ -x "$second/build/release-trees/$arch/soundpeel" ] || fail "no build in build/release-trees/$arch"

name=${tarball%.tar.gz}
listing=$(tar -tvzf "$first/$tarball" | awk '{ print $1, $2, $6 }')
expected="drwxr-xr-x 0/0 $name/
-rw-r--r-- 0/0 $name/LICENSE
-rw-r--r-- 0/0 $name/README.md
-rwxr-xr-x 0/0 $name/soundpeel
-rw-r--r-- 0/0 $name/soundpeel.1"
[ "$listing" = "$expected" ] || fail "$tarball holds
$listing"
mkdir "$scratch/x"
tar -xzf "$first/$tarball" -C "$scratch/x"
program=$scratch/x/$name/soundpeel
[ "$(stat -c %Y "$program")" = "$epoch" ] || fail "the tarball's times are not $epoch: $(stat -c %y "$program")"
file -b "$program" | grep -q "statically linked" || fail "the program is not static: $(file -b "$program")"
strings -a "$program" | grep -F -e "$scratch" -e "$src" && fail "the program names a build folder"
case $arch in
"$(uname -m)") run="" ;;
aarch64) run=qemu-aarch64-static ;;
*) fail "no way to run a program for $arch here" ;;
esac
usage=$($run "$program" -h) || fail "the program does not run: $usage"
echo "$usage" | grep -q "^Usage: soundpeel" || fail "the program printed: $usage"
echo "$tarball built twice, byte for byte the same: $(cut -d' ' -f1 "$second/dist/SHA256SUMS")"
