#!/bin/sh
# Makes one report of bench/run.sh the source of every figure of the README's
# Speed section: keeps it as doc/speed.txt (paths in the project made
# relative, the work folder's own path left out), draws doc/speed.svg from it
# and puts bench/figures.sh's tables between the README's figure marks.
# Run again whenever make bench is: tests/docs_test.sh fails while the three
# disagree.
# usage: bench/publish.sh [REPORT]   (build/release/bench.txt by default)
set -eu
root=$(cd "$(dirname "$0")/.." && pwd)
report=${1:-$root/build/release/bench.txt}
[ -f "$report" ] || { echo "publish: no report $report: run make bench first" >&2; exit 1; }
sed -e "s|$root/||g" -e 's|^work folder: [^ ]* (|work folder: (|' "$report" >"$root/doc/speed.txt.new"
mv "$root/doc/speed.txt.new" "$root/doc/speed.txt"
"$root/bench/chart.sh" "$root/doc/speed.txt" >"$root/doc/speed.svg"
"$root/bench/figures.sh" "$root/doc/speed.txt" >"$root/doc/speed.md.new"
awk -v figures="$root/doc/speed.md.new" '
    /^<!-- end figures/ { on = 0 }
    !on { print }
    /^<!-- figures/ { on = 1; found = 1; while ((getline line < figures) > 0) print line }
    END { if (!found) { print "publish: no <!-- figures --> mark in the README" > "/dev/stderr"; exit 1 } }' \
    "$root/README.md" >"$root/README.md.new"
rm "$root/doc/speed.md.new"
mv "$root/README.md.new" "$root/README.md"
echo "doc/speed.txt, doc/speed.svg and the README's figures are those of $report"
