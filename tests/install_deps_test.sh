#!/bin/sh
# scripts/install-deps.sh asks apt-get for what is missing and for nothing
# else, whatever dpkg says: with everything there and apt-get failing (no
# root, no network), every group succeeds without calling it; with two
# commands hidden from PATH, it asks for exactly their packages. Run where
# make test has installed every group.
# usage: tests/install_deps_test.sh SOURCE_DIR
set -eu
script=$1/scripts/install-deps.sh
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "install-deps test: $*"; exit 1; }

mkdir "$scratch/stubs"
# apt-get logs its arguments and fails (status 100, as without the network)
# unless told to succeed; dpkg and dpkg-query fail, as without a database.
printf '#!/bin/sh\necho "$*" >>"%s/apt.log"\nexit "${APT_STATUS:-100}"\n' "$scratch" >"$scratch/stubs/apt-get"
printf '#!/bin/sh\nexit 2\n' >"$scratch/stubs/dpkg-query"
cp "$scratch/stubs/dpkg-query" "$scratch/stubs/dpkg"
printf '#!/bin/sh\nexec "$@"\n' >"$scratch/stubs/sudo"
chmod +x "$scratch/stubs/"*

output=$(PATH="$scratch/stubs:$PATH" "$script" build cross test fuzz 2>&1) || fail "failed with everything there: $output"
[ -z "$output" ] || fail "printed with everything there: $output"
[ ! -e "$scratch/apt.log" ] || fail "called apt-get with everything there: $(cat "$scratch/apt.log")"

# PATH as it is, less fakeroot (of the build group) and lintian (of test).
mkdir "$scratch/view"
echo "$PATH" | tr ':' '\n' | while IFS= read -r dir; do
    [ -d "$dir" ] || continue
    for entry in "$dir"/*; do
        case ${entry##*/} in fakeroot | lintian) continue ;; esac
        [ -e "$scratch/view/${entry##*/}" ] || ln -s "$entry" "$scratch/view/${entry##*/}"
    done
done
output=$(APT_STATUS=0 PATH="$scratch/stubs:$scratch/view" "$script" build test 2>&1) ||
    fail "failed with fakeroot and lintian missing: $output"
[ "$output" = "Installing: fakeroot lintian" ] || fail "printed: $output"
[ "$(cat "$scratch/apt.log")" = "update -qq
install -y -qq --no-install-recommends fakeroot lintian" ] || fail "asked apt-get: $(cat "$scratch/apt.log")"
