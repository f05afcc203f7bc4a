#!/bin/sh
# Installs what the groups named need, and only what is missing. Safe to run
# again and again. The one list of what the project needs.
# usage: scripts/install-deps.sh GROUP...
#   build    building, the demo and installing: what a source build needs
#   package  the Debian package and the release tarballs (dpkg's tools)
#   cross    the arm64 build: Debian's aarch64 cross compiler and the arm64
#            libraries, through multiarch
#   test     the test builds (clang, sanitizers, static, arm64 under qemu) and
#            the checks they run, the package's among them
#   fuzz     the fuzzer (clang with libFuzzer)
# With apt-get (Debian and its derivatives) it installs Debian's packages.
# Without it, it checks for what a build needs and names what is missing, to
# be installed with the system's own package manager; tests, packaging and
# the arm64 build are then for the system's own tools to provide.
# What is there is never asked for, so a machine that has everything a group
# needs runs it with neither root nor the network.
set -eu

[ $# -gt 0 ] || { echo "usage: $0 build|package|cross|test|fuzz..." >&2; exit 2; }
clang=$("$(dirname "$0")/clang-version.sh")
arch=$(uname -m)
# Debian's package of each thing a group needs, and how to tell that thing is
# there, whoever installed it: a command, a file (a path, patterns allowed),
# a header (h:) or a library of this machine (l:), all of them.
build="g++ g++
cmake cmake
make make
pkg-config pkg-config
libboost-filesystem-dev h:boost/filesystem.hpp l:boost_filesystem
libsodium-dev h:sodium.h l:sodium"
packaging="dpkg-dev dpkg-shlibdeps
fakeroot fakeroot
file file"
cross="g++-aarch64-linux-gnu aarch64-linux-gnu-g++
libboost-filesystem-dev:arm64 /usr/lib/aarch64-linux-gnu/libboost_filesystem.a
libsodium-dev:arm64 /usr/lib/aarch64-linux-gnu/libsodium.a"
clang_rt=/usr/lib/llvm-$clang/lib/clang/*/lib/linux/libclang_rt
test="$cross
$packaging
libgtest-dev h:gtest/gtest.h l:gtest
clang-$clang clang++-$clang
libclang-rt-$clang-dev $clang_rt.asan-$arch.a
clang-format-$clang clang-format-$clang
clang-tidy-$clang clang-tidy-$clang
mandoc mandoc
man-db man
lintian lintian
util-linux setpriv taskset
time /usr/bin/time
libgtest-dev:arm64 /usr/lib/aarch64-linux-gnu/libgtest.a
qemu-user-static qemu-aarch64-static"
fuzz="clang-$clang clang++-$clang
libclang-rt-$clang-dev $clang_rt.fuzzer-$arch.a"
needs=""
for group in "$@"; do
    case $group in
    build) needs="$needs$build" ;;
    package) needs="$needs$packaging" ;;
    cross) needs="$needs$cross" ;;
    test) needs="$needs$test" ;;
    fuzz) needs="$needs$fuzz" ;;
    *) echo "install-deps: unknown group $group" >&2; exit 2 ;;
    esac
    needs="$needs
"
done

# Headers and libraries in the usual places; CMake is told of others
# (-DCMAKE_PREFIX_PATH).
header() {
    for dir in /usr/include /usr/local/include; do
        [ -e "$dir/$1" ] && return 0
    done
    return 1
}
library() {
    for dir in "/usr/lib/$arch-linux-gnu" /usr/lib64 /usr/lib /usr/local/lib; do
        for file in "$dir/lib$1.so" "$dir/lib$1.a"; do
            [ -e "$file" ] && return 0
        done
    done
    return 1
}
there() {
    case $1 in
    h:*) header "${1#h:}" ;;
    l:*) library "${1#l:}" ;;
    */*) for file in $1; do [ -e "$file" ] && return 0; done; return 1 ;;
    *) command -v "$1" >/dev/null ;;
    esac
}

# What a plain source build needs, checked by hand where there is no apt.
without_apt() {
    wanted="a C++23 compiler (g++ 12 or later, or clang++ 14 or later), CMake 3.25 or later, make,
Boost.Filesystem 1.74 or later and libsodium 1.0.18 or later, each with its headers (pkg-config helps
CMake find libsodium)"
    missing=""
    command -v c++ >/dev/null || command -v g++ >/dev/null || command -v clang++ >/dev/null ||
        missing="$missing, a C++ compiler"
    for tool in cmake make; do
        command -v "$tool" >/dev/null || missing="$missing, $tool"
    done
    if command -v pkg-config >/dev/null && pkg-config --exists libsodium; then
        :
    elif ! header sodium.h; then
        missing="$missing, libsodium (no sodium.h in /usr/include, and pkg-config does not know it)"
    fi
    header boost/filesystem.hpp || missing="$missing, Boost.Filesystem (no boost/filesystem.hpp in /usr/include)"
    if [ -n "$missing" ]; then
        echo "install-deps: no apt-get here. A build needs $wanted."
        echo "Missing:${missing#,}. Install them with this system's package manager."
        exit 1
    fi
    for group in "$@"; do
        [ "$group" = build ] ||
            echo "install-deps: no apt-get here: what '$group' needs is for this system to provide (see the README)"
    done
}

if ! command -v apt-get >/dev/null; then
    without_apt "$@"
    exit 0
fi

# apt-get, dpkg and makewhatis change the system: run as root, or through
# sudo. Neither is there: say so, and what the change would have been.
can_be_root() {
    [ "$(id -u)" -eq 0 ] || command -v sudo >/dev/null && return 0
    echo "install-deps: $1 needs root, and this is user $(id -un), with no sudo: run it as root, or" \
        "install sudo, or install $2 with this system's own means" >&2
    exit 1
}
as_root() {
    if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The manual page's cross-references are checked against mandoc's index of
# the installed pages, which Debian's mandoc package does not build.
index_man_pages() {
    case " $* " in *" test "*) ;; *) return 0 ;; esac
    [ -e /usr/share/man/mandoc.db ] && return 0
    can_be_root "indexing the manual pages (makewhatis)" "mandoc's index, /usr/share/man/mandoc.db,"
    as_root makewhatis /usr/share/man ||
        { echo "install-deps: makewhatis /usr/share/man failed (status $?)" >&2; exit 1; }
}

# Only what is not there goes to apt-get, which needs root and the network.
missing=$(echo "$needs" | while read -r package probes; do
    [ -n "$package" ] || continue
    for probe in $probes; do
        there "$probe" || { echo "$package"; break; }
    done
done | awk '!seen[$0]++' | tr '\n' ' ')
missing=${missing% }
if [ -z "$missing" ]; then
    index_man_pages "$@"
    exit 0
fi

echo "Installing: $missing"
can_be_root "installing them (apt-get)" "$missing"
# Tells which step failed, with its status: apt-get prints why above it.
failed() {
    echo "install-deps: $1 failed (status $2), so $missing could not be installed; apt-get's messages above" \
        "tell why (no network, or a package this release does not have, say)" >&2
    exit 1
}
# The arm64 libraries come through multiarch: apt must be told of the
# architecture before it fetches the package lists.
case "$missing" in
*:arm64*)
    dpkg --print-foreign-architectures | grep -qx arm64 || as_root dpkg --add-architecture arm64 ||
        failed "dpkg --add-architecture arm64" $?
    ;;
esac
# A fresh machine has no package lists yet, and old ones may name versions
# that are gone: refresh them before installing.
as_root apt-get update -qq || failed "apt-get update" $?
# shellcheck disable=SC2086 # one argument per package
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends $missing >/dev/null ||
    failed "apt-get install" $?
index_man_pages "$@"
