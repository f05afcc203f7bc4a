#!/bin/sh
# scripts/install-deps.sh asks apt-get for what is missing and for nothing
# else, whatever dpkg says: with everything there and apt-get failing (no
# root, no network), every group succeeds without calling it; with commands
# hidden from PATH, it asks for exactly their packages, and the build group
# does not ask for the packaging tools. When apt-get fails, or there is
# neither root nor sudo, it says so and fails. Run where make test has
# installed every group.
# usage: tests/install_deps_test.sh SOURCE_DIR
set -eu
script=$1/scripts/install-deps.sh
scratch=$(mktemp -d)
# The unprivileged run below reads the script from here.
chmod 755 "$scratch"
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

# PATH as it is, less fakeroot and file (of the package group), lintian (of
# test) and sudo, which root does not need.
mkdir "$scratch/view"
echo "$PATH" | tr ':' '\n' | while IFS= read -r dir; do
    [ -d "$dir" ] || continue
    for entry in "$dir"/*; do
        case ${entry##*/} in fakeroot | file | lintian | sudo) continue ;; esac
        [ -e "$scratch/view/${entry##*/}" ] || ln -s "$entry" "$scratch/view/${entry##*/}"
    done
done
output=$(PATH="$scratch/stubs:$scratch/view" "$script" build 2>&1) ||
    fail "the build group failed with only packaging tools missing: $output"
[ -z "$output" ] || fail "the build group printed with only packaging tools missing: $output"
[ ! -e "$scratch/apt.log" ] || fail "the build group asked apt-get for packaging tools: $(cat "$scratch/apt.log")"

output=$(APT_STATUS=0 PATH="$scratch/stubs:$scratch/view" "$script" build test 2>&1) ||
    fail "failed with fakeroot, file and lintian missing: $output"
[ "$output" = "Installing: fakeroot file lintian" ] || fail "printed: $output"
[ "$(cat "$scratch/apt.log")" = "update -qq
install -y -qq --no-install-recommends fakeroot file lintian" ] || fail "asked apt-get: $(cat "$scratch/apt.log")"

# apt-get failing (status 100, as without the network) is told as such.
rm "$scratch/apt.log"
if output=$(PATH="$scratch/stubs:$scratch/view" "$script" package 2>&1); then
    fail "succeeded although apt-get failed: $output"
fi
case $output in
*"apt-get update failed (status 100), so fakeroot file could not be installed"*) ;;
*) fail "did not say that apt-get failed: $output" ;;
esac

# Neither root nor sudo: nothing is tried, and the message says why.
mkdir -p "$scratch/tree/scripts" "$scratch/nosudo"
cp "$1/CMakePresets.json" "$scratch/tree/"
cp "$script" "$1/scripts/clang-version.sh" "$scratch/tree/scripts/"
cp "$scratch/stubs/apt-get" "$scratch/stubs/dpkg" "$scratch/stubs/dpkg-query" "$scratch/nosudo/"
chmod -R a+rX "$scratch/tree" "$scratch/nosudo" "$scratch/view"
rm "$scratch/apt.log"
if output=$(cd "$scratch/tree" && PATH="$scratch/nosudo:$scratch/view" \
    setpriv --reuid=nobody --regid=nogroup --clear-groups scripts/install-deps.sh package 2>&1); then
    fail "succeeded as nobody without sudo: $output"
fi
case $output in
*"needs root, and this is user nobody, with no sudo"*"fakeroot file"*) ;;
*) fail "did not say that it needs root or sudo: $output" ;;
esac
[ ! -e "$scratch/apt.log" ] || fail "called apt-get without root or sudo: $(cat "$scratch/apt.log")"
