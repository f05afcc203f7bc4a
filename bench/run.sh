#!/bin/bash
# Times soundpeel against the tools that do the same bytes' worth of work, on
# a tmpfs, interleaved over several rounds, and prints per shape the median
# time and the median of the per-round ratios to each peer:
#   cp     copy of the same archive(s): the floor for writing these bytes
#   cat    read of the same archive(s) to /dev/null: the floor for reading
#   split  GNU split making as many pieces as soundpeel writes
#   floor  reading the archive(s) into memory the way soundpeel does, plus cp:
#          what any read-based splitter pays before doing anything else
# The last column shows that read alone against cat: the share of the floor
# that comes from first touching fresh memory.
# and soundpeel's peak memory against the size of its largest archive.
# Every soundpeel output is checked byte for byte against the shape.
#
# usage: bench/run.sh BUILD_DIR [ROUNDS]     (BENCH_DIR overrides the tmpfs folder)
set -euo pipefail

build=$(cd "$1" && pwd)
rounds=${2:-5}
work=${BENCH_DIR:-/dev/shm/soundpeel-bench}
shapes="big many batch amta-flood one-name one-name-used one-name-every-slice names-to-end"

rm -rf "$work"
mkdir -p "$work"
"$build/tests/shapes" make "$work/shapes" 2>/dev/null

now() { echo "${EPOCHREALTIME/./}"; }

# Runs "$@" and prints its wall time in microseconds; peak RSS (KiB) goes to $work/rss.
timed() {
    local start end
    start=$(now)
    /usr/bin/time -o "$work/rss" -f "%M" "$@" >/dev/null
    end=$(now)
    echo $((end - start))
}

median() { sort -g | awk '{ v[NR] = $1 } END { if (NR % 2) print v[(NR + 1) / 2]; else print (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

printf '%-21s %9s %7s %7s %7s %7s %9s %8s\n' shape "soundpeel" "x cp" "x cat" "x split" "x floor" "mem/size" "read/cat"
for shape in $shapes; do
    dir="$work/shapes/$shape"
    archives=("$dir"/in/*.bars)
    pieces=$(wc -l <"$dir/expected")
    largest=$(stat -c %s "${archives[@]}" | sort -n | tail -1)
    if [ "${#archives[@]}" -eq 1 ]; then input=${archives[0]}; else input="$dir/in"; fi
    : >"$work/ratios"
    peak=0
    for ((r = 1; r <= rounds; r++)); do
        # Each round starts with another of the five, so that none always
        # runs right after the one that left the most memory to reclaim.
        for ((k = 0; k < 5; k++)); do
            case $(((k + r) % 5)) in
            0)
                rm -rf "$work/out"
                t_sp=$(timed "$build/soundpeel" "$input" "$work/out")
                rss=$(cat "$work/rss")
                [ "$rss" -gt "$peak" ] && peak=$rss
                if [ "$r" -eq 1 ] && ! "$build/tests/shapes" check "$dir" "$work/out"; then
                    echo "$shape: WRONG OUTPUT"
                    exit 1
                fi
                rm -rf "$work/out"
                ;;
            1)
                t_cp=$(timed cp -r "$input" "$work/copy")
                rm -rf "$work/copy"
                ;;
            2) t_cat=$(timed sh -c 'cat "$@" >/dev/null' cat "${archives[@]}") ;;
            3)
                t_split=0
                if [ "$pieces" -gt 0 ] && [ ! -d "$input" ]; then
                    mkdir "$work/split"
                    t_split=$(timed split -a 7 -n "$pieces" "$input" "$work/split/x")
                    rm -rf "$work/split"
                fi
                ;;
            4) t_read=$(timed "$build/tests/read_floor" "${archives[@]}") ;;
            esac
        done
        echo "$t_sp $t_cp $t_cat $t_split $((t_read + t_cp)) $t_read" >>"$work/ratios"
    done
    med_sp=$(awk '{ print $1 }' "$work/ratios" | median)
    x_cp=$(awk '{ print $1 / $2 }' "$work/ratios" | median)
    x_cat=$(awk '{ print $1 / $3 }' "$work/ratios" | median)
    x_split=$(awk '{ print ($4 > 0) ? $1 / $4 : "-" }' "$work/ratios" | { read -r first; if [ "$first" = "-" ]; then echo "-"; else { echo "$first"; cat; } | median; fi; })
    x_floor=$(awk '{ print $1 / $5 }' "$work/ratios" | median)
    read_cat=$(awk '{ print $6 / $3 }' "$work/ratios" | median)
    mem=$(awk -v k="$peak" -v s="$largest" 'BEGIN { printf "%.3f", k * 1024 / s }')
    printf '%-21s %8.3fs %7.2f %7.2f %7s %7.2f %9s %8.2f\n' "$shape" "$(awk -v t="$med_sp" 'BEGIN { print t / 1e6 }')" \
        "$x_cp" "$x_cat" "$( [ "$x_split" = "-" ] && echo - || printf '%.2f' "$x_split")" "$x_floor" "$mem" "$read_cat"
done
rm -rf "$work"
