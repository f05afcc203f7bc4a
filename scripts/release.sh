#!/bin/sh
# Builds the static program for each architecture named (x86_64, aarch64; both
# by default) and packs, for each, soundpeel-VERSION-ARCH-linux.tar.gz with the
# program, its manual page, the README and the LICENSE, with SHA256SUMS of
# the tarballs beside them in OUT_DIR. The same commit gives the same bytes,
# wherever and whenever it is built: every time in a tarball is that of the
# last commit (SOURCE_DATE_EPOCH, which may also be given; outside a git
# checkout the changelog's date), owners and modes are fixed, and no build
# path reaches the program.
# usage: scripts/release.sh OUT_DIR [ARCH...]   (JOBS sets the parallelism)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
[ $# -ge 1 ] || { echo "usage: $0 OUT_DIR [x86_64|aarch64...]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- x86_64 aarch64
jobs=${JOBS:-$(nproc)}
version=$(sed -n 's/^project(soundpeel VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")

if [ -z "${SOURCE_DATE_EPOCH:-}" ]; then
    SOURCE_DATE_EPOCH=$(git -C "$root" log -1 --format=%ct 2>/dev/null) ||
        SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l "$root/doc/changelog" -S Timestamp)
fi

tarballs=""
for arch in "$@"; do
    case $arch in
    x86_64) preset=static ;;
    aarch64) preset=static-arm64 ;;
    *) echo "release: no build for $arch (there are x86_64 and aarch64)" >&2; exit 2 ;;
    esac
    build=$out/build-$arch
    name=soundpeel-$version-$arch-linux
    (cd "$root" && cmake --preset "$preset" -B "$build" -DSOUNDPEEL_TESTS=OFF) >"$out/$arch.log" 2>&1 ||
        { cat "$out/$arch.log"; exit 1; }
    cmake --build "$build" -j "$jobs" --target soundpeel soundpeel_docs >>"$out/$arch.log" 2>&1 || { cat "$out/$arch.log"; exit 1; }
    rm -rf "${build:?}/stage" "${out:?}/$name"
    # The stripped install, as the Debian package has it: no symbols, no
    # compiler version notes.
    cmake --install "$build" --prefix "$build/stage" --strip >>"$out/$arch.log" 2>&1 ||
        { cat "$out/$arch.log"; exit 1; }
    mkdir -m 755 "$out/$name"
    cp "$build/stage/bin/soundpeel" "$out/$name/soundpeel"
    cp "$root/doc/soundpeel.1" "$root/README.md" "$root/LICENSE" "$out/$name/"
    chmod 755 "$out/$name/soundpeel"
    chmod 644 "$out/$name/soundpeel.1" "$out/$name/README.md" "$out/$name/LICENSE"
    (cd "$out" && tar --format=gnu --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
        -cf - "$name" | gzip -9n >"$name.tar.gz")
    rm -rf "${out:?}/$name"
    tarballs="$tarballs $name.tar.gz"
done
# shellcheck disable=SC2086 # one argument per tarball
(cd "$out" && sha256sum $tarballs >SHA256SUMS)
cat "$out/SHA256SUMS"
