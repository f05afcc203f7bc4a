#!/bin/bash
# Runs what the documents show and compares: the transcript in the README
# (each "$ command" line is run, the lines after it are its exact output),
# and every example command of the man page (each must succeed), with the
# escapes of roff (\(dq, \&, \e) read as what they print.
# usage: tests/docs_test.sh SOURCE_DIR SOUNDPEEL BARSGEN
set -euo pipefail
src=$1
soundpeel=$2
barsgen=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir "$scratch/bin"
ln -s "$soundpeel" "$scratch/bin/soundpeel"
export PATH="$scratch/bin:$PATH" LC_ALL=C

# The sample archive of the README and of make demo.
sample() {
    mkdir -p "$1/music"
    "$barsgen" "$1/music/Stage.bars" Intro:320 Loop:200:flagged Intro:176
}

status=0
sample "$scratch/readme"
transcript=$(awk '/^<!-- transcript/ { on = 1; next } /^<!-- end transcript/ { on = 0 } on && !/^```/' \
    "$src/README.md")
[ -n "$transcript" ] || { echo "no transcript in the README"; exit 1; }
command=""
expected=""
check() {
    [ -z "$command" ] && return
    actual=$(cd "$scratch/readme" && sh -c "$command")
    if [ "$actual" != "$expected" ]; then
        echo "README: \`$command\` printed:"
        echo "$actual"
        status=1
    fi
}
while IFS= read -r line; do
    if [[ $line == '$ '* ]]; then
        check
        command=${line#'$ '}
        expected=""
    else
        expected+="${expected:+$'\n'}$line"
    fi
done <<<"$transcript"
check

while IFS= read -r example; do
    dir=$(mktemp -d "$scratch/man.XXXX")
    sample "$dir"
    if ! (cd "$dir" && sh -c "$example" >/dev/null); then
        echo "man page: \`$example\` failed"
        status=1
    fi
done < <(sed -n 's/^\.Dl \$ //p' "$src/doc/soundpeel.1" | sed 's/\\(dq/"/g; s/\\&//g; s/\\e/\\/g')
exit $status
