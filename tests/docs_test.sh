#!/bin/bash
# Runs what the documents show and compares: the transcript in the README
# (each "$ command" line is run, the lines after it are its exact output),
# its loop over archives, its Speed figures and the figures of the text
# around them against the report they come from, and every example command
# of the man page as a reader copies it from the
# page rendered 80 columns wide, by man(1) and by mandoc where they are
# there: each must succeed, and one that looks in the report with grep must
# fail when a piece could not be written.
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

# The README's loop over archives, as a script runs it: status 0 when every
# archive was split in full, also when the last name the pattern matches is
# a folder; else status 1, with the archive that failed named.
loop=$(awk '/^<!-- loop/ { on = 1; next } /^<!-- end loop/ { on = 0 } on && !/^```/' "$src/README.md")
[ -n "$loop" ] || { echo "no loop in the README"; exit 1; }
sample "$scratch/loop"
mkdir "$scratch/loop/music/sub.bars"
if ! output=$(cd "$scratch/loop" && sh -c "$loop" 2>&1); then
    echo "README: the loop failed for archives that split in full: $output"
    status=1
fi
"$barsgen" "$scratch/loop/music/Long.bars" "$(printf '%0300d' 0):64"
if output=$(cd "$scratch/loop" && sh -c "$loop" 2>&1) || [[ $output != *"music/Long.bars"* ]]; then
    echo "README: the loop did not fail, naming music/Long.bars, for a piece not written: $output"
    status=1
fi

# The Speed section's figures and chart are those of the one report kept.
figures=$(awk '/^<!-- figures/ { on = 1; next } /^<!-- end figures/ { on = 0 } on' "$src/README.md")
if [ "$figures" != "$("$src/bench/figures.sh" "$src/doc/speed.txt")" ]; then
    echo "README: the Speed figures are not those of doc/speed.txt: run bench/publish.sh doc/speed.txt"
    status=1
fi
if [ "$(cat "$src/doc/speed.svg")" != "$("$src/bench/chart.sh" "$src/doc/speed.txt")" ]; then
    echo "doc/speed.svg is not the chart of doc/speed.txt: run bench/publish.sh doc/speed.txt"
    status=1
fi

# The figures of a text, one a line: every number with a unit of time behind
# it, with that unit ("0.079 s", "38 minutes", "2s": "0.079 s", "38 min",
# "2 s"); every other number with a decimal point ("1.84 x", "13.1 MiB":
# "1.84", "13.1"); and every other whole number with a share or a ratio ("9 %",
# "3 x"). Counts and sizes ("15 CPUs", "2,000 archives", "1 GiB") are left:
# the benchmark's make-up, not what it measured. With "bare", each figure
# with a unit also as its number alone, as the report's tables print a time.
figures_of() {
    awk -v bare="${1:-}" '{ text = text " " $0 }
    END {
        while (match(text, /[0-9]+(\.[0-9]+)?/)) {
            before = RSTART > 1 ? substr(text, RSTART - 1, 1) : " "
            number = substr(text, RSTART, RLENGTH)
            text = substr(text, RSTART + RLENGTH)
            # Part of a name (x86_64) or the digits after a thousands comma.
            if (before ~ /[A-Za-z_,]/) continue
            unit = ""
            if (match(text, /^ ?(s|ms|us|µs|microseconds?|milliseconds?|seconds?|minutes?|hours?)([^A-Za-z0-9]|$)/)) {
                unit = substr(text, 1, RLENGTH)
                gsub(/[^A-Za-zµ]/, "", unit)
                if (unit ~ /^(s|seconds?)$/) unit = "s"
                else if (unit ~ /^milli/) unit = "ms"
                else if (unit ~ /^(µs|micro)/) unit = "us"
                else if (unit ~ /^minute/) unit = "min"
                else unit = "h"
            } else if (number !~ /\./ && match(text, /^ ?[%x]([^A-Za-z0-9]|$)/)) {
                unit = substr(text, 1, RLENGTH)
                gsub(/[^%x]/, "", unit)
            } else if (number !~ /\./) continue
            if (unit == "" || bare != "") print number
            if (unit != "") print number " " unit
        }
    }'
}
# The rule itself, on texts whose figures are known.
while IFS='|' read -r text expected; do
    actual=$(printf '%s\n' "$text" | figures_of | paste -sd,)
    if [ "$actual" != "$expected" ]; then
        echo "docs test: the figures of '$text' came out as '$actual', not '$expected'"
        status=1
    fi
done <<'CASES'
on one CPU, 9 % of the game folder's time and 11 % of many's|9 %,11 %
0.04 to 0.15 s for game, 1.07 x as long|0.04,0.15 s,1.07
0.119 s with 15 threads, 0.57 x `cp -r`|0.119 s,0.57
13.1 MiB of 2,000 archives of 1 GiB on x86_64 with 15 CPUs|13.1
12 x (ROUNDS + 1) x 8 x PAUSE seconds: 38 minutes, 36.0 minutes|12 x,8 x,38 min,36.0 min
1 microsecond a file, 3 seconds, 2s pause, 5 shapes|1 us,3 s,2 s
0.22..0.43 and 0.105s|0.22,0.43,0.105 s
CASES
# Every figure of the Speed section's own text, outside its code spans (the
# commands, with their defaults) and outside the figures that publish.sh
# writes (checked above), is one of doc/speed.txt: so a figure that no
# shipped run measured has no place in it.
# shellcheck disable=SC2016 # the backquotes are Markdown's
speed_text=$(awk '/^## / { on = ($0 == "## Speed") } on' "$src/README.md" |
    awk '/^<!-- figures/ { off = 1 } !off { print } /^<!-- end figures/ { off = 0 }' | tr '\n' ' ' |
    sed 's/`[^`]*`//g')
shipped=$(figures_of bare <"$src/doc/speed.txt" | sort -u)
[ -n "$shipped" ] || { echo "no figures in doc/speed.txt"; status=1; }
while IFS= read -r figure; do
    if ! grep -qxF -- "$figure" <<<"$shipped"; then
        echo "README: the Speed section's figure '$figure' is not one of doc/speed.txt: take it from there, or out"
        status=1
    fi
done < <(printf '%s\n' "$speed_text" | figures_of | sort -u)

# The commands of the rendered EXAMPLES: a line that starts with "$ ", and
# the lines below it indented further, which continue it.
examples() {
    col -bx | awk '/^[A-Z]/ { on = ($0 == "EXAMPLES") ; next }
        on && /^ *\$ / { if (cmd != "") print cmd; indent = index($0, "$"); cmd = substr($0, indent + 2); next }
        on && cmd != "" && match($0, /^ +/) && RLENGTH >= indent { cmd = cmd "\\n" substr($0, RLENGTH + 1); next }
        { if (cmd != "") print cmd; cmd = "" }
        END { if (cmd != "") print cmd }'
}

# Every quoted literal reads on the page as its source has it: a word of one
# that is also a macro's name (No, Ns, ...) is taken as that macro, silently.
check_literals() {
    rendered=$("${@:2}" | col -bx | tr -s ' \n' '  ')
    while IFS= read -r literal; do
        if [[ $rendered != *"$literal"* ]]; then
            echo "man page ($1): the literal '$literal' is not on the rendered page"
            status=1
        fi
    done < <(sed -n 's/^\.Ql //p' "$src/doc/soundpeel.1" | sed -e 's/\( [.,;:)]\)*$//' -e 's/\\&//g' -e 's/\\e/\\/g')
}

renderers=0
check_examples() {
    renderer=$1
    count=0
    while IFS= read -r example; do
        count=$((count + 1))
        example=$(printf '%b' "$example")
        dir=$(mktemp -d "$scratch/man.XXXX")
        sample "$dir"
        # The shell's music/*.bars matches it last; a run on music skips it.
        mkdir "$dir/music/sub.bars"
        if ! (cd "$dir" && sh -c "$example" >/dev/null 2>&1); then
            echo "man page ($renderer): \`$example\` failed"
            status=1
        fi
        case $example in
        *grep*)
            # A name longer than any file system takes: its piece fails.
            dir=$(mktemp -d "$scratch/man.XXXX")
            sample "$dir"
            "$barsgen" "$dir/music/Long.bars" "$(printf '%0300d' 0):64"
            if (cd "$dir" && sh -c "$example" >/dev/null 2>&1); then
                echo "man page ($renderer): \`$example\` succeeded for a run with a failed piece"
                status=1
            fi
            ;;
        esac
    done < <("${@:2}" | examples)
    if [ "$count" -lt 4 ]; then
        echo "man page ($renderer): only $count examples found in the rendered page"
        status=1
    fi
    check_literals "$@"
    renderers=$((renderers + 1))
}
if command -v man >/dev/null; then check_examples man env MANWIDTH=80 man -l "$src/doc/soundpeel.1"; fi
if command -v mandoc >/dev/null; then check_examples mandoc mandoc -Tascii -O width=80 "$src/doc/soundpeel.1"; fi
[ "$renderers" -gt 0 ] || { echo "neither man nor mandoc is there to render the man page"; status=1; }
exit $status
