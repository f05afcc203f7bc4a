#!/bin/sh
# Packs the static program of a build for ARCH into OUT_DIR as
# soundpeel-VERSION-ARCH-linux.tar.gz, with its manual page, the README and
# the LICENSE, and prints the tarball's name. The same program gives the same
# bytes: every time in the tarball is that of the last commit
# (SOURCE_DATE_EPOCH, which may also be given; outside a git checkout the
# changelog's date), and owners, modes and order are fixed.
# usage: scripts/pack-release.sh BUILD_DIR OUT_DIR ARCH
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
build=$1
out=$2
arch=$3
version=$(sed -n 's/^project(soundpeel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
        SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/doc/changelog" -S Timestamp)
fi
name=soundpeel-$version-$arch-linux
stage=$build/release-stage
rm -rf "$stage" "${out:?}/$name"
# The stripped install, as the Debian package has it: no symbols, no compiler
# version notes.
cmake --install "$build" --prefix "$stage" --strip >"$build/release-stage.log" 2>&1 ||
    { cat "$build/release-stage.log" >&2; exit 1; }
mkdir -p "$out"
mkdir -m 755 "$out/$name"
cp "$stage/bin/soundpeel" "$out/$name/soundpeel"
cp "$root/doc/soundpeel.1" "$root/README.md" "$root/LICENSE" "$out/$name/"
chmod 755 "$out/$name/soundpeel"
chmod 644 "$out/$name/soundpeel.1" "$out/$name/README.md" "$out/$name/LICENSE"
(cd "$out" && tar --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - "$name" | gzip -9n >"$name.tar.gz")
rm -rf "${out:?}/$name"
echo "$name.tar.gz"
