#!/bin/sh
# Installs the build under a scratch prefix and uninstalls it again, and the
# same below a DESTDIR, as make install and make uninstall do; builds the
# Debian package, checks its metadata with dpkg-deb and lintian, unpacks it
# into a scratch root and runs the program found there on a sample archive.
# A cross build's programs run under EMULATOR. Without dpkg-deb the package
# is not made: the test skips there (status 77) once the install is checked.
# usage: tests/package_test.sh BUILD_DIR BARSGEN [EMULATOR]
set -eu
build=$1
barsgen=$2
emulator=${3:-}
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

# Below a DESTDIR, as make install DESTDIR=... PREFIX=/usr makes it: the
# manifest names the staged files, an uninstall without that DESTDIR, or with
# another, removes nothing (least of all /usr/bin/soundpeel), and one with it
# removes exactly the staged files.
scripts=$(dirname "$0")/../scripts
stage=$scratch/stage
"$scripts/install.sh" "$build" /usr "$stage" "$scratch/manifest" >/dev/null
staged=$(cd "$stage" && find . ! -type d | sort)
[ "$(sed "s|^$stage|.|" "$scratch/manifest" | sort)" = "$staged" ] ||
    fail "the manifest does not name the staged files: $(cat "$scratch/manifest")"
for root in /usr "$scratch/elsewhere/usr" "$stage/usr/local"; do
    if refused=$("$scripts/uninstall.sh" "$scratch/manifest" "$root"); then
        fail "uninstall below $root went ahead: $refused"
    fi
    [ "$(cd "$stage" && find . ! -type d | sort)" = "$staged" ] || fail "a refused uninstall below $root removed files"
done
"$scripts/uninstall.sh" "$scratch/manifest" "$stage/usr" >/dev/null || fail "uninstall of the stage failed"
left=$(cd "$stage" && find . ! -type d -o -name soundpeel)
[ -z "$left" ] || fail "uninstall of the stage left $left"
# Nor with a prefix that holds the install's one.
"$scripts/install.sh" "$build" /usr/local "$stage" "$scratch/manifest" >/dev/null
staged=$(cd "$stage" && find . ! -type d | sort)
for root in "$stage/usr" "$stage" /; do
    if refused=$("$scripts/uninstall.sh" "$scratch/manifest" "$root"); then
        fail "uninstall below $root went ahead for an install below $stage/usr/local: $refused"
    fi
    [ "$(cd "$stage" && find . ! -type d | sort)" = "$staged" ] || fail "a refused uninstall below $root removed files"
done
"$scripts/uninstall.sh" "$scratch/manifest" "$stage/usr/local" >/dev/null || fail "uninstall of the stage failed"
# And the other way round: an install without DESTDIR is not uninstalled with one.
"$scripts/install.sh" "$build" "$scratch/prefix" "" "$scratch/manifest" >/dev/null
"$scripts/uninstall.sh" "$scratch/manifest" "$stage$scratch/prefix" >/dev/null &&
    fail "uninstall with a DESTDIR went ahead for an install without one"
"$scripts/uninstall.sh" "$scratch/manifest" "$scratch/prefix" >/dev/null ||
    fail "uninstall of the prefix failed"

if ! command -v dpkg-deb >/dev/null; then
    echo "package test: install and uninstall checked; no dpkg-deb here, so no Debian package: skipped"
    exit 77
fi
(cd "$build" && cpack -G DEB -B "$scratch/package" >/dev/null) || fail "cpack failed"
deb=$(ls "$scratch"/package/soundpeel_*.deb)
depends=$(dpkg-deb -f "$deb" Depends)
dpkg-deb -x "$deb" "$scratch/root"
# The dependencies are what dpkg-shlibdeps finds for the program, whatever the
# release's library packages are called, and hold the package of every
# library the program is linked with (Boost.Filesystem and libsodium among
# them).
names() { echo "$1" | tr ',' '\n' | sed 's/^ *//; s/[ (].*//' | grep -v '^$' | sort -u; }
mkdir -p "$scratch/shlibs/debian"
touch "$scratch/shlibs/debian/control"
computed=$(cd "$scratch/shlibs" && dpkg-shlibdeps -O "$scratch/root/usr/bin/soundpeel" 2>/dev/null) ||
    fail "dpkg-shlibdeps failed"
computed=${computed#shlibs:Depends=}
[ "$(names "$depends")" = "$(names "$computed")" ] || fail "Depends is $depends; dpkg-shlibdeps finds $computed"
multiarch=$(dpkg-architecture -a "$(dpkg-deb -f "$deb" Architecture)" -qDEB_HOST_MULTIARCH 2>/dev/null)
for soname in $(objdump -p "$scratch/root/usr/bin/soundpeel" | sed -n 's/^ *NEEDED *//p'); do
    holder=$(dpkg -S "*/$multiarch/$soname" 2>/dev/null | head -n 1 | sed 's/[:,].*//') || holder=""
    [ -n "$holder" ] || fail "no package holds $soname"
    names "$depends" | grep -qx "$holder" || fail "Depends lacks $holder, which holds $soname: $depends"
done
# Past the summary, every line of the description starts with exactly one
# space: one with two would be shown verbatim.
dpkg-deb -f "$deb" Description | tail -n +2 | grep -qv "^ [^ ]" && fail "description lines out of form"
if command -v lintian >/dev/null; then
    lintian --pedantic --display-info --display-experimental --fail-on error,warning,info,pedantic,experimental \
        --suppress-tags-from-file "$(dirname "$0")/lintian-overrides" "$deb" ||
        fail "lintian found problems"
fi

mkdir "$scratch/run"
cd "$scratch/run"
$emulator "$barsgen" Stage.bars Intro:320 Loop:200 Intro:176
$emulator "$scratch/root/usr/bin/soundpeel" Stage.bars >report
tail -1 report | grep -qx "Done! Processed 1 BARS files and generated 3 BWAV files in total." || fail "$(cat report)"
[ "$(ls BWAV-Output/Stage | sort | tr '\n' ' ')" = "Intro-1.bwav Intro.bwav Loop.bwav " ] || fail "wrong files"
[ "$(cat BWAV-Output/Stage/*.bwav | wc -c)" -eq $((320 + 200 + 176)) ] || fail "wrong sizes"
echo "package $(basename "$deb") installs and runs; Depends: $depends"
