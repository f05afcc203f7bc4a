#!/bin/sh
# Prints the README's figures, as Markdown, from one report of bench/run.sh:
# how it was measured, then its tables, each headed by the CPUs it ran on.
# bench/publish.sh puts them into the README; tests/docs_test.sh checks that
# they are still those of doc/speed.txt.
# usage: bench/figures.sh REPORT
set -eu
awk '
function row(first, last,    i, line) {
    line = "|"
    for (i = first; i <= last; i++) line = line " " cell($i) " |"
    return line
}
# Times as "0.157 s", peak memory in MiB.
function cell(v) { return v ~ /^[0-9.]+s$/ ? substr(v, 1, length(v) - 1) " s" : v }
function header(names,    n, part, i, line, rule) {
    n = split(names, part, ",")
    line = "|"; rule = "|"
    for (i = 1; i <= n; i++) { line = line " " part[i] " |"; rule = rule "---|" }
    print line; print rule
}
/^CPUs \(nproc\): / { cpus = $3 }
/^soundpeel threads: / { all_threads = $3; one_threads = $7; one = $0; sub(/.*with one CPU \(/, "", one); sub(/\).*/, "", one) }
/^release: / { release = $2 }
/^work folder: / { fs = $0; sub(/^[^(]*\(/, "", fs); sub(/\).*/, "", fs)
                   rounds = $0; sub(/.*rounds: /, "", rounds); sub(/,.*/, "", rounds)
                   pause = $0; sub(/.*; /, "", pause); sub(/s pause.*/, "", pause) }
/^All CPUs$/ { table = "all"; next }
/^All CPUs, warm/ { table = "warm"; next }
/^One CPU / { table = "one"; next }
/^$/ || /^[A-Z]/ { table = ""; next }
table != "" && $1 == "shape" { next }
table == "all" { all[++n_all] = row(1, 6) }
table == "warm" { warm[++n_warm] = row(1, 5) " " $8 " |" }
table == "one" { one_cpu[++n_one] = row(1, 6) " " cell($8) " | " $9 " | " $10 " | " $11 " |" }
END {
    if (!n_all || !n_one) { print "figures: no All CPUs or One CPU table in the report" > "/dev/stderr"; exit 1 }
    printf "Measured by one run of `make bench` on a machine with %s CPUs (`nproc`), its\n", cpus
    printf "work folder on %s, %s rounds after one to warm up, with a pause of %s seconds\n", fs, rounds, pause
    printf "before every timed run: on all %s CPUs soundpeel ran %s threads, on one CPU\n", cpus, all_threads
    printf "(`%s`) %s. The first release (%s) ran on that one CPU too.\n", one, one_threads, release
    printf "\nAll %s CPUs:\n\n", cpus
    header("shape,soundpeel,x cp,x cat,x split,peak MiB")
    for (i = 1; i <= n_all; i++) print all[i]
    printf "\nOne CPU (`%s`), and the first release on it:\n\n", one
    header("shape,soundpeel,x cp,x cat,x split,peak MiB,release,x release,spread,A/A")
    for (i = 1; i <= n_one; i++) print one_cpu[i]
    printf "\nWarm, all %s CPUs: each run right after the same command'"'"'s paused run; the\n", cpus
    printf "last column likewise, one CPU (`%s`) against the first release:\n\n", one
    header("shape,soundpeel,x cp,x cat,x split,one CPU x release")
    for (i = 1; i <= n_warm; i++) print warm[i]
}' "$1"
