#!/bin/sh
# Installs the Debian packages that building, testing and packaging need,
# and only those that are missing. Safe to run again and again.
set -eu

packages="g++ cmake make libboost-filesystem-dev libgtest-dev clang-14 libclang-rt-14-dev
          clang-format-14 clang-tidy-14 mandoc lintian dpkg-dev fakeroot file time util-linux"

missing=""
for p in $packages; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing="$missing $p"
    fi
done
[ -z "$missing" ] && exit 0

if [ "$(id -u)" -eq 0 ]; then sudo=""; else sudo="sudo"; fi
echo "Installing:$missing"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends $missing >/dev/null
