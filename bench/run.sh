#!/bin/bash
# Times soundpeel with all CPUs and with one (taskset -c CPU) against the tools
# that do the same bytes' worth of work, and its one-CPU run against the
# release, all interleaved over several rounds in an order that rotates from
# round to round. Per shape it prints the median time and the medians of the
# per-round ratios to each peer:
#   cp       copy of the same archive(s) (cp -r of the folder for batch and game)
#   cat      read of the same archive(s) to /dev/null
#   split    GNU split making as many pieces as soundpeel writes
#   release  the release build, also on one CPU; it runs twice a round, and
#            the ratio of its two runs (A/A) shows how noisy the machine is
# with peak memory against the size of the largest archive, and at the end
# the targets, met or not. The peers always run on all CPUs.
#
# Each shape starts with a round that is not counted: it warms up, and every
# soundpeel output in it is checked byte for byte against the shape. A wrong
# one is the only failure (status 1); a missed target is not.
#
# Every timed run starts after a pause (PAUSE seconds), so that each finds
# the machine's memory as a user's first run would: on a virtual machine,
# memory a run has freed goes back to the host a few seconds later, and a run
# right after another of the same size finds it still there and looks several
# times faster. Right after each such run the same command runs once more,
# back to back: those warm runs make a table of their own. The report goes to
# standard output and to REPORT; bench/chart.sh draws it as an SVG chart, and
# bench/publish.sh makes it the README's figures. Its header tells what the
# inputs came to and how many pauses the run takes, and so how long it will
# be; while it runs, standard error tells where it is, a line a step.
#
# The work folder holds gigabytes, in memory on a tmpfs: it is removed however
# the run ends, by a signal (INT, TERM, HUP; the run then ends by that
# signal) too, except after a wrong output, which is left there to be looked
# at.
#
# usage: bench/run.sh BUILD_DIR [ROUNDS]
#   BENCH_DIR  the work folder, /dev/shm/soundpeel-bench by default; unless
#              it is on a tmpfs the targets for a disk apply
#   SHAPES     the shapes to run, all by default; "big many batch" are those
#              with a target on disk
#   RELEASE    the release commit to compare with, 05392cb by default (the
#              first release)
#   PAUSE      seconds to wait before every timed run, 4 by default
#   CPU        the CPU of the one-CPU runs, one of those this process may run
#              on (taskset -pc $$); the first of them by default
#   REPORT     the report to write, BUILD_DIR/bench.txt by default
#   CHART      the SVG chart to write, BUILD_DIR/speed.svg by default
# shellcheck disable=SC2016 # awk column expressions stay in single quotes on purpose
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
build=$(cd "$1" && pwd)
rounds=${2:-5}
if ! [ "$rounds" -ge 1 ] 2>/dev/null; then
    echo "ROUNDS must be a whole number, at least 1" >&2
    exit 2
fi
work=${BENCH_DIR:-/dev/shm/soundpeel-bench}
all_shapes="big many batch game amta-flood one-name one-name-used one-name-every-slice names-to-end alternating halves long-names"
shapes=${SHAPES:-$all_shapes}
for shape in $shapes; do
    if [[ " $all_shapes " != *" $shape "* ]]; then
        echo "no such shape: $shape (there are $all_shapes)" >&2
        exit 2
    fi
done
release=${RELEASE:-05392cb}
pause=${PAUSE:-4}
if ! awk -v p="$pause" 'BEGIN { exit !(p ~ /^[0-9]+(\.[0-9]+)?$/) }'; then
    echo "PAUSE must be a number of seconds" >&2
    exit 2
fi
# The CPUs the caller lets this process run on, as the kernel lists them
# ("0-3,8"): taskset -c would take any CPU of the machine, widening that.
allowed=$(sed -n 's/^Cpus_allowed_list:[[:space:]]*//p' "/proc/$$/status")
cpu_allowed() {
    awk -v c="$1" -v list="$2" 'BEGIN {
        n = split(list, range, ",")
        for (i = 1; i <= n; i++) { m = split(range[i], end, "-"); if (c + 0 >= end[1] + 0 && c + 0 <= end[m] + 0) exit 0 }
        exit 1 }'
}
cpu=${CPU:-${allowed%%[-,]*}}
if ! [[ $cpu =~ ^[0-9]+$ ]] || ! cpu_allowed "$cpu" "$allowed"; then
    echo "CPU=$cpu is not one this process may run on: it may run on $allowed" >&2
    exit 2
fi
report=${REPORT:-$build/bench.txt}
chart=${CHART:-$build/speed.svg}

# Where the run is, on standard error: the time since it started, and the step.
progress() { printf 'bench %d:%02d  %s\n' $((SECONDS / 60)) $((SECONDS % 60)) "$*" >&2; }

baseline=$("$here/baseline.sh" "$release" "$(dirname "$here")/build/baseline")

keep_work=""
remove_work() { if [ -z "$keep_work" ]; then rm -rf "$work"; fi; }
stopped() {
    trap - "$1"
    remove_work
    progress "stopped by SIG$1; $work removed"
    kill -s "$1" $$
}
trap remove_work EXIT
for signal in INT TERM HUP; do
    # shellcheck disable=SC2064 # the signal's name is meant to be fixed here
    trap "stopped $signal" "$signal"
done
rm -rf "$work"
mkdir -p "$work"
fs=$(df --output=fstype "$work" | tail -n 1)
progress "making the inputs in $work: $shapes"
# shellcheck disable=SC2086 # one argument per shape
"$build/tests/shapes" make "$work/shapes" $shapes 2>/dev/null
# On a disk, the inputs' writeback must not fall into the timed runs.
sync
made_in=$SECONDS

# In this circle, one CPU and the release each have two writing neighbours.
jobs=(one cp release split release-again cat all floor floor-one floor-one-confined floor-reading
    floor-one-reading)
n=${#jobs[@]}
is_folder() { [ "$(find "$work/shapes/$1/in" -name '*.bars' | wc -l)" -gt 1 ]; }
# The jobs that run for shape $1 in a round, each after a pause: the floors
# only for a folder.
shape_jobs() {
    local name
    for name in "${jobs[@]}"; do
        if [[ $name != floor* ]] || is_folder "$1"; then echo "$name"; fi
    done
}

# Rough seconds that a round of a shape takes besides its pauses (both runs
# of every job, removing what they made, and for a folder the floor's reading
# of it), then its warm-up round, which also checks every output: what the
# header's estimate of the whole run adds to the pauses. From runs on 8 CPUs
# of a machine with 15.
declare -A round_seconds=([big]="22 50" [many]="17 30" [batch]="24 34" [game]="45 53" [amta-flood]="3 4"
    [one-name]="3 4" [one-name-used]="3 5" [one-name-every-slice]="17 30" [names-to-end]="2 4"
    [alternating]="10 14" [halves]="10 14" [long-names]="44 50")
single=0 folders=0 single_jobs=0 folder_jobs=0 run_seconds=0
for shape in $shapes; do
    count=$(shape_jobs "$shape" | wc -l)
    if is_folder "$shape"; then
        folders=$((folders + 1)) folder_jobs=$count
    else
        single=$((single + 1)) single_jobs=$count
    fi
    read -r round warm_up <<<"${round_seconds[$shape]}"
    run_seconds=$((run_seconds + rounds * round + warm_up))
done
per_round=$((single * single_jobs + folders * folder_jobs))
pauses=$((per_round * (rounds + 1)))
# Minutes, to $2 places; rough ones (no $2) whole from 10 on.
minutes() { awk -v s="$1" -v d="${2:--1}" 'BEGIN { if (d < 0) d = s < 600; printf "%.*f", d, s / 60 }'; }
plural() { if [ "$1" -eq 1 ]; then echo "1 $2"; else echo "$1 $2s"; fi; }
# The pauses of a round, by kind of shape.
kinds() {
    local one="" folder=""
    if [ "$single" -gt 0 ]; then one="$single_jobs for each of $(plural "$single" shape) of one archive"; fi
    if [ "$folders" -gt 0 ]; then folder="$folder_jobs for each of $(plural "$folders" "folder shape")"; fi
    echo "$one${one:+${folder:+, }}$folder"
}
pause_seconds=$(awk -v n="$pauses" -v p="$pause" 'BEGIN { print n * p }')
all_seconds=$(awk -v p="$pause_seconds" -v r="$run_seconds" -v m="$made_in" 'BEGIN { print p + r + m }')
# What a shape's archives come to: how many, their sizes, and the pieces
# soundpeel writes of them.
size() {
    awk -v b="$1" 'BEGIN { split("B KiB MiB GiB", unit, " "); u = 1
        while (u < 4 && sprintf("%.1f", b) + 0 >= 1024) { b /= 1024; u++ }
        printf(u == 1 ? "%d%s" : "%.1f%s", b, unit[u]) }'
}
inputs() {
    local shape sizes count least middle most all
    for shape in $shapes; do
        sizes=$(stat -c %s "$work/shapes/$shape/in"/*.bars | sort -n | awk '{ v[NR] = $1; all += $1 }
            END { print NR, v[1], (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[NR], all }')
        read -r count least middle most all <<<"$sizes"
        printf '%-21s %8s %9s %9s %9s %9s %9s\n' "$shape" "$count" "$(size "$least")" "$(size "$middle")" \
            "$(size "$most")" "$(size "$all")" "$(wc -l <"$work/shapes/$shape/expected")"
    done
}

{
    echo "CPUs (nproc): $(nproc)"
    echo "soundpeel threads: $("$build/tests/threads_used") with all CPUs, $(taskset -c "$cpu" "$build/tests/threads_used") with one CPU (taskset -c $cpu)"
    echo "release: $release ($baseline), run with one CPU"
    echo "work folder: $work ($fs); rounds: $rounds, after one to warm up; ${pause}s pause before every timed run"
    echo "pauses: $per_round a round ($(kinds)), $pauses in the $((rounds + 1)) rounds:" \
        "$pauses x ${pause}s = $(minutes "$pause_seconds" 1) minutes"
    echo "estimate: about $(minutes "$all_seconds") minutes in all: the pauses, the runs (about" \
        "$(minutes "$run_seconds") minutes) and what came before them ($(minutes "$made_in" 1) minutes)"
    echo
    echo "Inputs: each shape's archives, their sizes, and the pieces soundpeel writes of them"
    printf '%-21s %8s %9s %9s %9s %9s %9s\n' shape archives smallest median largest "in all" pieces
    inputs
} | tee "$work/report"

now() { echo "${EPOCHREALTIME/./}"; }

# Runs "$@" and prints its wall time in microseconds; peak RSS (KiB) goes to $work/rss.
timed() {
    local start end
    start=$(now)
    /usr/bin/time -o "$work/rss" -f "%M" "$@" >/dev/null
    end=$(now)
    echo $((end - start))
}

# Runs one soundpeel on the shape; its time goes to t[$1], its peak memory to
# peak[$2], and its output in the warm-up round is checked.
splitter() {
    local key=$1 setting=$2 rss
    shift 2
    rm -rf "$work/out"
    t[$key]=$(timed "$@" "$input" "$work/out")
    rss=$(tail -n 1 "$work/rss")
    if [ "$rss" -gt "${peak[$setting]}" ]; then peak[$setting]=$rss; fi
    if [ "$r" -eq 0 ] && ! "$build/tests/shapes" check "$dir" "$work/out"; then
        echo "$shape: WRONG OUTPUT ($setting), kept in $work/out; rm -rf $work when done with it"
        keep_work=1
        exit 1
    fi
    # What the floor of a folder shape makes: the same folders and files.
    if [ "$r" -eq 0 ] && [ "$key" = all ] && [ -d "$input" ] && [ ! -d "$work/made" ]; then
        mv "$work/out" "$work/made"
    fi
    rm -rf "$work/out"
}

# Median, least and greatest over the rounds of an awk expression of the
# columns of $work/rounds: 1 all CPUs, 2 one CPU, 3 release, 4 release
# again, 5 cp, 6 cat, 7 split, each after the pause; 8 to 14 the same runs
# again, each right after its paused run (warm); 15 the floor, 16 the floor
# on one CPU, 17 that confined, 18 the floor reading the archives too, 19
# that on one CPU, confined (0 for a shape without folders).
stats() {
    awk "{ print $1 }" "$work/rounds" | sort -g | awk '{ v[NR] = $1 }
        END { print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2), v[1], v[NR] }'
}
median() { stats "$1" | awk '{ print $1 }'; }
fixed() { awk -v v="$1" -v d="${2:-2}" 'BEGIN { printf "%.*f", d, v }'; }
seconds() { awk -v t="$1" 'BEGIN { printf "%.3fs", t / 1e6 }'; }
mib() { awk -v k="$1" 'BEGIN { printf "%.1f MiB", k / 1024 }'; }
spread() { stats "$1" | awk '{ printf "%.2f..%.2f", $2, $3 }'; }
time_spread() { stats "$1" | awk '{ printf "%.3f..%.3f", $2 / 1e6, $3 / 1e6 }'; }
# Compares as printed, to two places.
at_most() { awk -v v="$1" -v b="$2" 'BEGIN { print (sprintf("%.2f", v) + 0 <= b + 0) ? "met" : "not met" }'; }

target() { printf '%-21s %-19s %20s %16s  %s\n' "$@" >>"$work/targets"; }

# A time target: the median of the per-round ratios in column expression $3 at most $4.
time_target() {
    local value
    value=$(median "$3")
    target "$1" "$2" "$(fixed "$value")" "<= $(fixed "$4")" "$(at_most "$value" "$4")"
}

# Peak memory of the runs on all CPUs and on one at most the release's.
release_memory_target() {
    local setting
    for setting in all one; do
        target "$1" "peak memory ($setting)" "$(mib "${peak[$setting]}")" "<= $(mib "${peak[release]}")" \
            "$(at_most "${peak[$setting]}" "${peak[release]}")"
    done
}

# Peak memory of the all-CPU runs at most $2 bytes.
memory_target() {
    local bound=$(($2 / 1024))
    target "$1" "peak memory" "$(mib "${peak[all]}")" "<= $(mib $bound)" "$(at_most "${peak[all]}" $bound)"
}

# One CPU against the release at most 1. Which of the release's two runs
# comes first is arbitrary, so the noise is the farther of their least and
# greatest ratio from 1, either way.
release_target() {
    local value verdict noise
    value=$(median '$2 / $3')
    noise=$(stats '$4 / $3' | awk '{ print ($3 > 1 / $2) ? $3 : 1 / $2 }')
    verdict=$(at_most "$value" 1)
    if [ "$verdict" != met ] && [ "$(at_most "$value" "$noise")" = met ]; then
        verdict="not met, within the noise"
    fi
    target "$1" "one CPU x release" "$(fixed "$value") ($(spread '$2 / $3'))" "<= 1.00" \
        "$verdict (A/A $(spread '$4 / $3'))"
}

# The targets in $work/targets: those on a tmpfs, or those on a disk.
# A folder shape against its floor, with all CPUs and on one, confined.
floor_targets() {
    if [ "$fs" = tmpfs ]; then
        time_target "$1" "x floor" '$1 / $15' 1.5
        time_target "$1" "one CPU x confined" '$2 / $17' 1.1
    fi
}

shape_targets() {
    local shape=$1 size=$2 x_peer
    case $shape in
    big)
        time_target "$shape" "x cp" '$1 / $5' "$([ "$fs" = tmpfs ] && echo 0.3 || echo 1.0)"
        if [ "$fs" = tmpfs ]; then time_target "$shape" "one CPU x cp" '$2 / $5' 1.5; fi
        memory_target "$shape" $((40 << 20))
        ;;
    many)
        time_target "$shape" "x split" '$1 / $7' "$([ "$fs" = tmpfs ] && echo 0.75 || echo 0.5)"
        time_target "$shape" "x release" '$1 / $3' 1.0
        ;;
    batch)
        time_target "$shape" "x cp -r" '$1 / $5' "$([ "$fs" = tmpfs ] && echo 0.4 || echo 1.3)"
        floor_targets "$shape"
        ;;
    game)
        if [ "$fs" = tmpfs ]; then time_target "$shape" "x cp -r" '$1 / $5' 0.5; fi
        floor_targets "$shape"
        ;;
    amta-flood | one-name | one-name-used | names-to-end)
        if [ "$fs" = tmpfs ]; then
            time_target "$shape" "x cat" '$1 / $6' 1.5
        else
            x_peer=$(fixed "$(median '$1 / $6')")
            target "$shape" "x cat" "$x_peer" "-" "no target on disk"
        fi
        memory_target "$shape" $((size + size / 10))
        release_memory_target "$shape"
        ;;
    one-name-every-slice) release_memory_target "$shape" ;;
    alternating | halves | long-names)
        time_target "$shape" "x release" '$1 / $3' 1.0
        release_memory_target "$shape"
        ;;
    *) target "$shape" "time" "-" "-" "no target" ;;
    esac
    release_target "$shape"
}

# The start of a row of figures for the soundpeel run in column $1 of the
# shape's rounds, with its peak memory $2 (KiB), also against the largest
# archive; the peers' columns start at $3 (5, or 12 for the warm runs).
figures() {
    local x_split=- cp=$3 cat=$(($3 + 1)) split=$(($3 + 2))
    if [ "${t[split]}" -gt 0 ]; then x_split=$(fixed "$(median "\$$1 / \$$split")"); fi
    printf '%-21s %9s %7s %7s %7s %9s %9s' "$shape" "$(seconds "$(median "\$$1")")" "$(fixed "$(median "\$$1 / \$$cp")")" \
        "$(fixed "$(median "\$$1 / \$$cat")")" "$x_split" "$(fixed "$(awk -v k="$2" 'BEGIN { print k / 1024 }')" 1)" \
        "$(fixed "$(awk -v k="$2" -v s="$largest" 'BEGIN { print k * 1024 / s }')" 3)"
}

# Times the floor into t[$1] with $2 threads (one thread on the one-CPU
# runs' CPU) and the floor's further arguments; 0 for a shape with no folders.
floor_time() {
    local key=$1 threads=$2 pin=()
    shift 2
    if [ "$threads" -eq 1 ]; then pin=(taskset -c "$cpu"); fi
    t[$key]=0
    if [ -d "$work/made" ]; then
        t[$key]=$("${pin[@]}" "$build/tests/floor" "$work/made" "$work/floor" "$threads" "$@" |
            awk '{ printf "%d", $1 * 1e6 }')
        rm -rf "$work/floor"
    fi
}

# Runs job $1 of a round once; its time goes to t[$1].
job() {
    case $1 in
    all) splitter all all "$build/soundpeel" ;;
    one) splitter one one taskset -c "$cpu" "$build/soundpeel" ;;
    release) splitter release release taskset -c "$cpu" "$baseline" ;;
    release-again) splitter release-again release taskset -c "$cpu" "$baseline" ;;
    cp)
        t[cp]=$(timed cp -r "$input" "$work/copy")
        rm -rf "$work/copy"
        ;;
    cat) t[cat]=$(timed sh -c 'cat "$@" >/dev/null' cat "${archives[@]}") ;;
    # The same folders and files made from memory with as many threads as
    # soundpeel uses, and on one CPU, there also confined as soundpeel is;
    # the floor times itself, not its reading of them.
    floor) floor_time floor "$threads" ;;
    floor-one) floor_time floor-one 1 ;;
    floor-one-confined) floor_time floor-one-confined 1 confined ;;
    # Both again, the thread that makes an archive's folder reading through
    # the archive first, as soundpeel must: the floor of all its work.
    floor-reading) floor_time floor-reading "$threads" reading "$input" ;;
    floor-one-reading) floor_time floor-one-reading 1 confined reading "$input" ;;
    split)
        t[split]=0
        if [ "$pieces" -gt 0 ] && [ ! -d "$input" ]; then
            mkdir "$work/split"
            t[split]=$(timed split -a 7 -n "$pieces" "$input" "$work/split/x")
            rm -rf "$work/split"
        fi
        ;;
    esac
}

# What job $1 is, for the progress lines.
title() {
    case $1 in
    all) echo "soundpeel, all CPUs" ;;
    one) echo "soundpeel, one CPU" ;;
    release) echo "the release, one CPU" ;;
    release-again) echo "the release again, one CPU" ;;
    cp) if [ -d "$input" ]; then echo "cp -r"; else echo "cp"; fi ;;
    split) if [ "$pieces" -gt 0 ] && [ ! -d "$input" ]; then echo "split"; else echo "split (nothing to split)"; fi ;;
    floor) echo "the floor, $threads threads" ;;
    floor-one) echo "the floor, one CPU" ;;
    floor-one-confined) echo "the floor, one CPU, confined" ;;
    floor-reading) echo "the floor reading the archives, $threads threads" ;;
    floor-one-reading) echo "the floor reading the archives, one CPU, confined" ;;
    *) echo "$1" ;;
    esac
}

declare -A t warm peak
threads=$("$build/tests/threads_used")
step=0
all_cpus_header=$(printf '%-21s %9s %7s %7s %7s %9s %9s' shape soundpeel "x cp" "x cat" "x split" "peak MiB" mem/size)
warm_header=$(printf '%-21s %9s %7s %7s %7s %9s %9s %18s' shape soundpeel "x cp" "x cat" "x split" "peak MiB" \
    mem/size "one CPU x release")
one_cpu_header=$(printf '%-21s %9s %7s %7s %7s %9s %9s %9s %9s %10s %10s' shape soundpeel "x cp" "x cat" "x split" \
    "peak MiB" mem/size release "x release" spread "A/A")
: >"$work/all-cpus"
: >"$work/warm"
: >"$work/one-cpu"
: >"$work/targets"
: >"$work/floors"
: >"$work/floors-one"
for shape in $shapes; do
    dir="$work/shapes/$shape"
    archives=("$dir"/in/*.bars)
    pieces=$(wc -l <"$dir/expected")
    largest=$(stat -c %s "${archives[@]}" | sort -n | tail -1)
    if [ "${#archives[@]}" -eq 1 ]; then input=${archives[0]}; else input="$dir/in"; fi
    runs=" $(shape_jobs "$shape" | tr '\n' ' ') "
    : >"$work/rounds"
    peak=([all]=0 [one]=0 [release]=0)
    rm -rf "$work/made"
    for ((r = 0; r <= rounds; r++)); do
        # Each round starts with another job and goes the other way round,
        # so that no job always runs right after the same one (the one that
        # left the most memory to reclaim, say).
        for ((k = 0; k < n; k++)); do
            name=${jobs[(r + (r % 2 ? n - k : k)) % n]}
            if [[ $runs != *" $name "* ]]; then
                t[$name]=0
                continue
            fi
            step=$((step + 1))
            progress "$step/$pauses $shape, $([ "$r" -eq 0 ] && echo "warm-up round" || echo "round $r of $rounds"):" \
                "$(title "$name")"
            sleep "$pause"
            job "$name"
            cold=${t[$name]}
            job "$name"
            warm[$name]=${t[$name]}
            t[$name]=$cold
        done
        if [ "$r" -gt 0 ]; then
            echo "${t[all]} ${t[one]} ${t[release]} ${t[release-again]} ${t[cp]} ${t[cat]} ${t[split]}" \
                "${warm[all]} ${warm[one]} ${warm[release]} ${warm[release-again]} ${warm[cp]} ${warm[cat]}" \
                "${warm[split]}" "${t[floor]}" "${t[floor-one]}" "${t[floor-one-confined]}" \
                "${t[floor-reading]}" "${t[floor-one-reading]}" >>"$work/rounds"
        fi
    done

    { figures 1 "${peak[all]}" 5 && echo; } >>"$work/all-cpus"
    { figures 8 "${peak[all]}" 12 && printf ' %18s\n' "$(fixed "$(median '$9 / $10')")"; } >>"$work/warm"
    { figures 2 "${peak[one]}" 5 && printf ' %9s %9s %10s %10s\n' "$(seconds "$(median '$3')")" \
        "$(fixed "$(median '$2 / $3')")" "$(spread '$2 / $3')" "$(spread '$4 / $3')"; } >>"$work/one-cpu"
    shape_targets "$shape" "$largest"
    if [ -d "$work/made" ]; then
        printf '%-21s %9s %9s %12s %9s %9s %9s %9s %10s\n' "$shape" "$(seconds "$(median '$1')")" \
            "$(seconds "$(median '$15')")" "$(time_spread '$15')" "$(fixed "$(median '$1 / $15')")" \
            "$(seconds "$(median '$18')")" "$(fixed "$(median '$1 / $18')")" \
            "$(seconds "$(median '$5')")" "$(fixed "$(median '$15 / $5')")" >>"$work/floors"
        # What the kernel's checks cost for each file the floor made, in
        # microseconds.
        printf '%-21s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' "$shape" "$(seconds "$(median '$2')")" \
            "$(seconds "$(median '$3')")" "$(seconds "$(median '$16')")" "$(seconds "$(median '$17')")" \
            "$(fixed "$(median '$17 / $16')")" "$(fixed "$(median "(\$17 - \$16) / $pieces")")" \
            "$(fixed "$(median '$2 / $17')")" "$(fixed "$(median '$3 / $16')")" \
            "$(seconds "$(median '$19')")" "$(fixed "$(median '$2 / $19')")" >>"$work/floors-one"
    fi
    rm -rf "$work/made"
done

tables() {
    echo
    echo "All CPUs"
    echo "$all_cpus_header"
    cat "$work/all-cpus"
    echo
    echo "All CPUs, warm: each run right after the same command's paused run; one CPU x release likewise"
    echo "$warm_header"
    cat "$work/warm"
    echo
    echo "One CPU (taskset -c $cpu); release $release on one CPU too, spread and A/A are least..greatest per round"
    echo "$one_cpu_header"
    cat "$work/one-cpu"
    echo
    if [ -s "$work/floors" ]; then
        echo "Folder shapes against the floor: the same folders and files made from memory with $threads threads;" \
            "spread is the floor's least..greatest per round; +read is the floor reading through each archive too"
        printf '%-21s %9s %9s %12s %9s %9s %9s %9s %10s\n' shape soundpeel floor spread "x floor" "+read" \
            "x +read" "cp -r" "floor x cp"
        cat "$work/floors"
        echo
        echo "Folder shapes on one CPU (taskset -c $cpu) against the floor on it, also confined as soundpeel is" \
            "(the release is not); us/file is the confinement's cost a file, in microseconds;" \
            "conf+read is the confined floor reading through each archive too"
        printf '%-21s %9s %9s %9s %9s %9s %9s %9s %9s %9s %9s\n' shape soundpeel release floor confined "conf x fl" \
            "us/file" "x conf" "rel x fl" "conf+read" "x c+r"
        cat "$work/floors-one"
        echo
    fi
    echo "Targets ($([ "$fs" = tmpfs ] && echo "on a tmpfs" || echo "on a disk, $fs"); medians of per-round ratios, all CPUs unless named)"
    printf '%-21s %-19s %20s %16s  %s\n' shape measure value target verdict
    cat "$work/targets"
    echo
    echo "run time: $(minutes "$SECONDS") minutes in all (estimated: $(minutes "$all_seconds"))"
}
tables | tee -a "$work/report"
mkdir -p "$(dirname "$report")" "$(dirname "$chart")"
cp "$work/report" "$report"
"$here/chart.sh" "$report" >"$chart"
echo
echo "Report: $report"
echo "Chart: $chart"
rm -rf "$work"
