#!/bin/bash
# Fails when the tracked tree holds a file that a run made rather than one
# written for the project: an output folder (BWAV-Output) or a piece (.bwav)
# anywhere; an archive (.bars) outside the fuzz corpus, the one folder of
# test inputs kept in the tree (every other archive is made by the builder
# when a test, the demo or the benchmark needs it); what make demo and the
# builds leave (demo/, build*/); or a name that starts with "-", which is an
# option a command took for a file name (the tree once tracked "--help").
# The rule is first tried on paths whose verdict is known, so that a slip in
# it cannot pass every tree. Skips (77) outside a git checkout of the project.
# usage: tests/tree_test.sh SOURCE_DIR
set -euo pipefail
src=$(cd "$1" && pwd -P)

# Whether a path of the tree is one a run made.
made_by_a_run() {
    local path=$1
    shopt -s nocasematch
    case /$path/ in
    */BWAV-Output/* | */-*) return 0 ;;
    esac
    case $path in
    *.bwav | demo/* | build*/*) return 0 ;;
    fuzz/corpus/*) return 1 ;;
    *.bars) return 0 ;;
    esac
    return 1
}

status=0
# verdict (1: made by a run) and path
while read -r verdict path; do
    if made_by_a_run "$path"; then got=1; else got=0; fi
    if [ "$got" != "$verdict" ]; then
        echo "tree test: the rule takes $path for $([ "$got" = 1 ] && echo "a run's file" || echo "a file of the project")"
        status=1
    fi
done <<'CASES'
0 README.md
0 bench/run.sh
0 tests/support/bars_builder.cpp
0 src/main/in-flight.cpp
0 fuzz/corpus/00adb78f7f449dc9c4a0ed5d0f37be55c403d317
0 fuzz/corpus/stage.bars
0 doc/bars.txt
1 --help
1 -o
1 tests/-
1 bench/--rounds/run.sh
1 BWAV-Output/Stage/Intro.bwav
1 music/BWAV-Output/notes.txt
1 out/Stage/Intro.bwav
1 Loop.BWAV
1 Stage.bars
1 tests/blackbox/Stage.bars
1 demo/music/Stage.bars
1 demo/report.txt
1 build/release/bench.txt
1 build-x86_64/soundpeel
CASES
[ "$status" -eq 0 ] || exit 1

if ! command -v git >/dev/null || ! top=$(git -C "$src" rev-parse --show-toplevel 2>/dev/null) ||
    [ "$(cd "$top" && pwd -P)" != "$src" ]; then
    echo "tree test: $src is not a git checkout of its own: skipped"
    exit 77
fi
while IFS= read -r -d '' path; do
    if made_by_a_run "$path"; then
        echo "tracked, but a run makes it: $path (git rm -- '$path')"
        status=1
    fi
done < <(git -C "$src" ls-files -z)
exit $status
