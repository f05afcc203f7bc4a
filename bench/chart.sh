#!/bin/sh
# Draws a report of bench/run.sh as an SVG bar chart, on standard output: per
# shape, soundpeel's time against the tool a user would run instead, with all
# CPUs and with one, and its one-CPU time against the first release on the
# same CPU. The axis is logarithmic, and every bar runs from the line at 1,
# where the two take the same time, to its ratio: leftwards where soundpeel
# is the faster, rightwards where it is the slower, its length how far from
# even. Each bar's caption names what it is set against. A dev tool: awk
# alone, no other dependency.
# usage: bench/chart.sh REPORT
set -eu
awk '
function log10(v) { return log(v) / log(10) }
function floor(v) { return v == int(v) || v > 0 ? int(v) : int(v) - 1 }
function ceil(v) { return -floor(-v) }
function x(v) { return left + (log10(v) - lo) / (hi - lo) * width }
function esc(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
# The tool a user would run instead: cp for one large archive, cp -r for a
# folder, split for an archive that soundpeel cuts into many files, cat for
# the hostile archives of which it writes no file or next to none. Every
# shape of bench/run.sh is named: a new one must be given its peer.
function peer(shape) {
    if (shape == "big") return "cp"
    if (shape == "batch" || shape == "game") return "cp -r"
    if (shape == "many" || shape == "one-name-used" || shape == "one-name-every-slice" || shape == "long-names")
        return "split"
    if (shape == "amta-flood" || shape == "one-name" || shape == "names-to-end" || shape == "alternating" ||
        shape == "halves")
        return "cat"
    return ""
}
# The column of a table row that holds the ratio to that peer.
function column(p) { return p == "cat" ? 4 : p == "split" ? 5 : 3 }
function note(value) {
    if (value == "-" || value + 0 <= 0) return
    if (!seen || value + 0 < least) least = value + 0
    if (!seen || value + 0 > most) most = value + 0
    seen = 1
}
/^CPUs \(nproc\): / { cpus = $3 }
/^soundpeel threads: / { threads = $3; one = $0; sub(/.*with one CPU \(/, "", one); sub(/\).*/, "", one) }
/^release: / { release = $2 }
/^work folder: / { fs = $0; sub(/^[^(]*\(/, "", fs); sub(/\).*/, "", fs) }
/^All CPUs$/ { table = "all"; next }
/^One CPU / { table = "one"; next }
/^$/ || /^[A-Z]/ { table = ""; next }
table != "" && $1 == "shape" { next }
table == "all" {
    n++; shape[n] = $1; against[n] = peer($1)
    if (against[n] == "") { print "chart: no peer for the shape " $1 ": name it in bench/chart.sh" > "/dev/stderr"; failed = 1; exit 1 }
    v[n, 1] = $column(against[n]); note(v[n, 1])
}
table == "one" {
    for (i = 1; i <= n; i++)
        if (shape[i] == $1) { v[i, 2] = $column(against[i]); v[i, 3] = $9; note(v[i, 2]); note(v[i, 3]) }
}
END {
    if (failed) exit 1
    if (!n) { print "chart: no All CPUs table in the report" > "/dev/stderr"; exit 1 }
    if (!seen) { least = 1; most = 1 }
    # Whole decades around the figures, the line at 1 always among them.
    lo = floor(log10(least) + 1e-9); if (lo > 0) lo = 0
    hi = ceil(log10(most) - 1e-9); if (hi < 1) hi = 1
    left = 200; width = 480; figures = left + width + 14; bar = 11; gap = 3; group = 3 * (bar + gap) + 14; top = 104
    total = figures + 130; height = top + n * group + 40
    one_x = x(1)
    name[1] = "soundpeel on all " cpus " CPUs (" threads " threads) against its peer, on all CPUs"
    name[2] = "soundpeel on one CPU (" one ") against its peer, on all CPUs"
    name[3] = "soundpeel on one CPU against the first release (" release "), on the same CPU"
    colour[1] = "#4e79a7"; colour[2] = "#a0cbe8"; colour[3] = "#59a14f"
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n", total, height, total, height
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
    printf "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s</text>\n", esc("soundpeel against the tool a user would run instead, and against its first release (" fs ", " cpus " CPUs)")
    printf "<text x=\"10\" y=\"38\">%s</text>\n", esc("time of soundpeel / time of what the bar" "\047" "s caption names, medians of per-round ratios; bars left of the line at 1: soundpeel is faster")
    for (k = 1; k <= 3; k++) {
        ly = 36 + 14 * k
        printf "<rect x=\"10\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"26\" y=\"%d\">%s</text>\n", ly, colour[k], ly + 10, esc(name[k])
    }
    for (d = lo; d <= hi; d++) {
        gx = x(10 ^ d)
        printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\"%s/>\n", gx, top - 4, gx, top + n * group, d == 0 ? "#000000" : "#cccccc", d == 0 ? " stroke-dasharray=\"4 3\"" : ""
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", gx, top + n * group + 16, sprintf("%g", 10 ^ d)
    }
    for (i = 1; i <= n; i++) {
        gy = top + (i - 1) * group
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8, gy + group / 2 + 4, esc(shape[i])
        caption[1] = "x " against[i]; caption[2] = "x " against[i]; caption[3] = "x first release"
        for (k = 1; k <= 3; k++) {
            by = gy + 4 + (k - 1) * (bar + gap)
            if (v[i, k] == "" || v[i, k] == "-" || v[i, k] + 0 <= 0) {
                printf "<text x=\"%d\" y=\"%d\" fill=\"#888888\" font-size=\"10\">%s</text>\n", figures, by + bar - 2, esc(caption[k] ": not measured")
                continue
            }
            # From the line at 1 to the ratio, at least a line wide when the two are even.
            end = x(v[i, k]); from = end < one_x ? end : one_x; length_ = end < one_x ? one_x - end : end - one_x
            if (length_ < 1) { from = one_x - 0.5; length_ = 1 }
            printf "<rect x=\"%.1f\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"><title>%s</title></rect>\n", from, by, length_, bar, colour[k], esc(shape[i] ": " name[k] ": " v[i, k])
            printf "<text x=\"%d\" y=\"%d\" font-size=\"10\">%s</text>\n", figures, by + bar - 2, esc(v[i, k] " " caption[k])
        }
    }
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">ratio (logarithmic)</text>\n", left + width / 2, top + n * group + 32
    printf "</svg>\n"
}' "$1"
