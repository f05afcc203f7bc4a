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

scripts=$(cd "$(dirname "$0")/../scripts" && pwd)
manifest=share/soundpeel/install_manifest.txt
"$scripts/install.sh" "$build" "$scratch/prefix" >/dev/null
[ -x "$scratch/prefix/bin/soundpeel" ] || fail "no bin/soundpeel under the prefix"
[ -f "$scratch/prefix/share/man/man1/soundpeel.1.gz" ] || fail "no man page under the prefix"
installed=$(cd "$scratch/prefix" && find . ! -type d | sort)
removed=$("$scripts/uninstall.sh" "$scratch/prefix") || fail "uninstall failed: $removed"
left=$(cd "$scratch/prefix" && find . ! -type d -o -name soundpeel)
[ -z "$left" ] || fail "uninstall left $left"
[ "$(echo "$removed" | sed -n "s|^Removed $scratch/prefix|.|p" | grep -v '/$' | sort)" = "$installed" ] ||
    fail "uninstall did not name every file it removed: $removed"

# Below a DESTDIR, as make install DESTDIR=... PREFIX=/usr makes it: the
# list kept with the files names them all, relative to the prefix. An
# uninstall with another prefix (one below or above the install's too), with
# another DESTDIR or none removes nothing; one with that PREFIX and DESTDIR
# removes exactly the staged files, a relative DESTDIR taken from where it
# runs.
stage=$scratch/stage
"$scripts/install.sh" "$build" /usr "$stage" >/dev/null
staged=$(cd "$stage" && find . ! -type d | sort)
[ "$( (sed 's|^|./usr/|' "$stage/usr/$manifest" && echo "./usr/$manifest") | sort)" = "$staged" ] ||
    fail "the kept list does not name the staged files: $(cat "$stage/usr/$manifest")"
"$scripts/install.sh" "$build" "$scratch/other" "$stage" >/dev/null
everything=$(find "$scratch" ! -type d | sort)
for wrong in "$scratch/elsewhere/usr" "/usr $scratch/elsewhere" "$stage/usr/local" "$stage/usr/local $stage" \
    "$stage" "/ $stage" "$scratch" "$scratch/other" "$scratch/other $scratch/elsewhere"; do
    # shellcheck disable=SC2086 # a prefix and a DESTDIR, or a prefix alone
    if refused=$("$scripts/uninstall.sh" $wrong); then
        fail "uninstall with PREFIX and DESTDIR $wrong went ahead: $refused"
    fi
    [ "$(find "$scratch" ! -type d | sort)" = "$everything" ] || fail "a refused uninstall ($wrong) removed files"
done
"$scripts/uninstall.sh" "$scratch/other" "$stage" >/dev/null || fail "uninstall of the second stage failed"
[ "$(cd "$stage" && find . ! -type d | sort)" = "$staged" ] || fail "uninstall of one install touched the other"
(cd "$scratch" && "$scripts/uninstall.sh" /usr stage >/dev/null) || fail "uninstall of the stage, DESTDIR relative, failed"
left=$(cd "$stage" && find . ! -type d -o -name soundpeel)
[ -z "$left" ] || fail "uninstall of the stage left $left"

# What an install kept goes with its files: a staged tree moved elsewhere is
# removed from where it lies, with no build at hand.
"$scripts/install.sh" "$build" /usr/local "$stage" >/dev/null
mv "$stage" "$scratch/moved"
"$scripts/uninstall.sh" /usr/local "$scratch/moved" >/dev/null || fail "uninstall of the moved stage failed"
left=$(cd "$scratch/moved" && find . ! -type d -o -name soundpeel)
[ -z "$left" ] || fail "uninstall of the moved stage left $left"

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
