#!/bin/sh
# Prints the README's figures, as Markdown, from one report of bench/run.sh:
# how it was measured and how long it took, the inputs, then its tables, each
# headed by the CPUs it ran on; the tables that not every report has (the
# inputs, the floors) also by what their columns are. What an older report
# lacks (its pauses, the inputs, the floors' last columns) is left out.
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
# Times as "0.157 s", sizes as "4.1 KiB", peak memory in MiB.
function cell(v) {
    if (v ~ /^[0-9.]+s$/) return substr(v, 1, length(v) - 1) " s"
    if (v ~ /^[0-9.]+(B|KiB|MiB|GiB)$/) { sub(/[A-Za-z]+$/, " &", v); return v }
    return v
}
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
/^pauses: / { per_round = $2; kinds = $0; sub(/^[^(]*\(/, "", kinds); sub(/\).*/, "", kinds)
               pauses = $0; sub(/^[^)]*\), /, "", pauses); sub(/ .*/, "", pauses)
               pause_minutes = $0; sub(/ minutes$/, "", pause_minutes); sub(/.* /, "", pause_minutes) }
/^estimate: / { estimate = $3 }
/^run time: / { took = $3 }
/^Inputs/ { table = "inputs"; next }
/^Folder shapes against the floor/ { table = "floors"; floor_threads = $0; sub(/.* with /, "", floor_threads)
                                     sub(/ threads.*/, "", floor_threads); next }
/^Folder shapes on one CPU/ { table = "floors-one"; next }
/^All CPUs$/ { table = "all"; next }
/^All CPUs, warm/ { table = "warm"; next }
/^One CPU / { table = "one"; next }
/^$/ || /^[A-Z]/ { table = ""; next }
table != "" && $1 == "shape" { next }
table == "all" { all[++n_all] = row(1, 6) }
table == "warm" { warm[++n_warm] = row(1, 5) " " $8 " |" }
table == "one" { one_cpu[++n_one] = row(1, 6) " " cell($8) " | " $9 " | " $10 " | " $11 " |" }
table == "inputs" { inputs[++n_inputs] = row(1, 7) }
table == "floors" { floors[++n_floors] = row(1, NF); floor_columns = NF }
table == "floors-one" { floors_one[++n_floors_one] = row(1, 11) }
END {
    if (!n_all || !n_one) { print "figures: no All CPUs or One CPU table in the report" > "/dev/stderr"; exit 1 }
    printf "Measured by one run of `make bench` on a machine with %s CPUs (`nproc`), its\n", cpus
    printf "work folder on %s, %s rounds after one to warm up, with a pause of %s seconds\n", fs, rounds, pause
    printf "before every timed run: on all %s CPUs soundpeel ran %s threads, on one CPU\n", cpus, all_threads
    printf "(`%s`) %s. The first release (%s) ran on that one CPU too.\n", one, one_threads, release
    if (pauses != "") {
        printf "\nIt paused %s times, %s in each of its %s rounds, the warm-up included\n", pauses, per_round, rounds + 1
        printf "(%s):\n", kinds
        printf "%s minutes of pauses, in a run it estimated at about %s minutes in all", pause_minutes, estimate
        printf (took != "" ? " and\nthat took %s minutes.\n" : ".\n"), took
    }
    if (n_inputs) {
        printf "\nThe inputs, as the run made them: each shape'"'"'s archives, their smallest,\n"
        printf "median and largest size and their total, and the pieces soundpeel writes\n"
        printf "of them:\n\n"
        header("shape,archives,smallest,median,largest,in all,pieces")
        for (i = 1; i <= n_inputs; i++) print inputs[i]
    }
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
    if (n_floors) {
        printf "\nThe folder shapes against the floor: the same folders and files made from\n"
        printf "memory by a plain program with %s threads, as many as soundpeel ran: `floor`\n", floor_threads
        printf "is its time%s;\n", floor_columns == 9 ? "\nand `spread` its least and greatest of the rounds, in seconds" : ""
        printf "`x floor` is soundpeel against it; `+read` is the floor when the thread\n"
        printf "that makes an archive'"'"'s folder first reads through the archive, as\n"
        printf "soundpeel must before it knows what to write, and `x +read` soundpeel\n"
        printf "against that; `cp -r` is the copy of the folder and `floor x cp` the floor\n"
        printf "against that copy:\n\n"
        header(floor_columns == 9 ? "shape,soundpeel,floor,spread,x floor,+read,x +read,cp -r,floor x cp" \
                                  : "shape,soundpeel,floor,x floor,+read,x +read,cp -r,floor x cp")
        for (i = 1; i <= n_floors; i++) print floors[i]
    }
    if (n_floors_one) {
        printf "\nThe folder shapes on one CPU (`%s`): soundpeel, the first release, and\n", one
        printf "the floor with one thread, plain (`floor`) and held by the kernel'"'"'s\n"
        printf "confinement as soundpeel holds itself (`confined`). `conf x fl` is the\n"
        printf "confined floor against the plain one, what the kernel'"'"'s checks of every file\n"
        printf "made cost by themselves, and `us/file` that cost for each file, in\n"
        printf "microseconds; `x conf` is soundpeel against the confined floor, `rel x fl`\n"
        printf "the release, which confines nothing, against the plain one, and `conf+read`\n"
        printf "the confined floor reading through each archive too, with `x c+r` soundpeel\n"
        printf "against it:\n\n"
        header("shape,soundpeel,release,floor,confined,conf x fl,us/file,x conf,rel x fl,conf+read,x c+r")
        for (i = 1; i <= n_floors_one; i++) print floors_one[i]
    }
}' "$1"
