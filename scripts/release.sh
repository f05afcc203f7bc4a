#!/bin/sh
# Builds the static program for each architecture named (x86_64, aarch64; both
# by default), packs each with scripts/pack-release.sh into OUT_DIR, and
# writes SHA256SUMS of the tarballs beside them, so that OUT_DIR holds what
# is handed out and nothing else: the builds and their logs go to
# build/release-trees in the project (ARCH and ARCH.log). The same commit
# gives the same bytes, wherever and whenever it is built: no build path
# reaches the program, and pack-release.sh fixes the rest.
# usage: scripts/release.sh OUT_DIR [ARCH...]   (JOBS sets the parallelism)
set -eu
here=$(cd "$(dirname "$0")" && pwd)
[ $# -ge 1 ] || { echo "usage: $0 OUT_DIR [x86_64|aarch64...]" >&2; exit 2; }
mkdir -p "$1"
out=$(cd "$1" && pwd)
shift
[ $# -gt 0 ] || set -- x86_64 aarch64
jobs=${JOBS:-$(nproc)}
trees=$here/../build/release-trees
mkdir -p "$trees"
trees=$(cd "$trees" && pwd)

tarballs=""
for arch in "$@"; do
    case $arch in
    x86_64) preset=static ;;
    aarch64) preset=static-arm64 ;;
    *) echo "release: no build for $arch (there are x86_64 and aarch64)" >&2; exit 2 ;;
    esac
    build=$trees/$arch
    log=$trees/$arch.log
    (cd "$here/.." && cmake --preset "$preset" -B "$build" -DSOUNDPEEL_TESTS=OFF) >"$log" 2>&1 ||
        { cat "$log"; exit 1; }
    cmake --build "$build" -j "$jobs" --target soundpeel soundpeel_docs >>"$log" 2>&1 || { cat "$log"; exit 1; }
    tarballs="$tarballs $("$here/pack-release.sh" "$build" "$out" "$arch")"
done
# shellcheck disable=SC2086 # one argument per tarball
(cd "$out" && sha256sum $tarballs >SHA256SUMS)
cat "$out/SHA256SUMS"
