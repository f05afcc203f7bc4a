#!/bin/sh
# Installs the Debian packages of the groups named, and only those that are
# missing. Safe to run again and again. The one list of what the project needs.
# usage: scripts/install-deps.sh GROUP...
#   build  building, the demo, installing and packaging
#   test   the test builds (clang, sanitizers) and the checks they run
#   fuzz   the fuzzer (clang 14 with libFuzzer)
set -eu

[ $# -gt 0 ] || { echo "usage: $0 build|test|fuzz..." >&2; exit 2; }
packages=""
for group in "$@"; do
    case $group in
    build) packages="$packages g++ cmake make pkg-config libboost-filesystem-dev libsodium-dev
                     dpkg-dev fakeroot file" ;;
    test) packages="$packages libgtest-dev clang-14 libclang-rt-14-dev clang-format-14 clang-tidy-14
                    mandoc lintian util-linux time" ;;
    fuzz) packages="$packages clang-14 libclang-rt-14-dev" ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
    esac
done

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi

# The manual page's cross-references are checked against mandoc's index of
# the installed pages, which Debian's mandoc package does not build.
index_man_pages() {
    case " $* " in *" test "*) ;; *) return 0 ;; esac
    [ -e /usr/share/man/mandoc.db ] || $sudo makewhatis /usr/share/man
}

missing=""
for p in $packages; do
    case " $missing " in *" $p "*) continue ;; esac
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
if [ -z "$missing" ]; then
    index_man_pages "$@"
    exit 0
fi

echo "Installing:$missing"
# A fresh machine has no package lists yet, and old ones may name versions
# that are gone: refresh them before installing.
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
index_man_pages "$@"
