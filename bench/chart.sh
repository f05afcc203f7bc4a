#!/bin/sh
# Draws a report of bench/run.sh as an SVG bar chart, on standard output: per
# shape, soundpeel's time against the tool a user would run instead (cp for
# one large archive, cp -r for a folder, split for many pieces, cat for the
# hostile archives), with all CPUs and with one, and its one-CPU time against
# the first release, on a logarithmic scale with a line at 1, where the two
# take the same time. The figures stand in a column of their own, clear of
# the bars and of that line. A dev tool: awk alone, no other dependency.
# usage: bench/chart.sh REPORT
set -eu
awk '
function log10(v) { return log(v) / log(10) }
function x(v) { return left + (log10(v) - lo) / (hi - lo) * width }
function fmt(v) { return v >= 10 ? sprintf("%.0f", v) : v >= 1 ? sprintf("%.2g", v) : sprintf("%.2f", v) }
function esc(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
function peer(shape) {
    if (shape == "big") return "cp"
    if (shape == "batch" || shape == "game") return "cp -r"
    if (shape == "many" || shape == "one-name-every-slice" || shape == "long-names") return "split"
    return "cat"
}
# The column of a table row that holds the ratio to that peer.
function column(shape) { p = peer(shape); return p == "cat" ? 4 : p == "split" ? 5 : 3 }
function note(value) {
    if (value == "-") return
    if (!seen || value + 0 < least) least = value + 0
    if (!seen || value + 0 > most) most = value + 0
    seen = 1
}
/^CPUs \(nproc\): / { cpus = $3 }
/^soundpeel threads: / { threads = $3; one = $0; sub(/.*with one CPU \(/, "", one); sub(/\).*/, "", one) }
/^work folder: / { fs = $0; sub(/^[^(]*\(/, "", fs); sub(/\).*/, "", fs) }
/^All CPUs$/ { table = "all"; next }
/^One CPU / { table = "one"; next }
/^$/ || /^[A-Z]/ { table = ""; next }
table != "" && $1 == "shape" { next }
table == "all" { n++; shape[n] = $1; v[n, 1] = $column($1); note(v[n, 1]) }
table == "one" { for (i = 1; i <= n; i++) if (shape[i] == $1) { v[i, 2] = $column($1); v[i, 3] = $9; note(v[i, 2]); note(v[i, 3]) } }
END {
    if (!n) { print "chart: no All CPUs table in the report" > "/dev/stderr"; exit 1 }
    if (!seen) { least = 1; most = 1 }
    # Whole decades around the figures, 1 always among them.
    lo = int(log10(least) - (least < 1 ? 1 : 0)); if (lo > 0) lo = 0
    hi = int(log10(most)) + 1; if (hi < 1) hi = 1
    left = 200; width = 480; figures = left + width + 14; bar = 11; gap = 3; group = 3 * (bar + gap) + 14; top = 88
    total = figures + 50; height = top + n * group + 40
    name[1] = "all " cpus " CPUs (" threads " threads) x its peer"
    name[2] = "one CPU (" one ") x its peer"
    name[3] = "one CPU x the first release, also on one CPU"
    colour[1] = "#4e79a7"; colour[2] = "#a0cbe8"; colour[3] = "#59a14f"
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n", total, height, total, height
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
    printf "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s</text>\n", esc("soundpeel against the tool a user would run instead (" fs ", " cpus " CPUs)")
    printf "<text x=\"10\" y=\"38\">%s</text>\n", esc("time of soundpeel / time of the peer (on all CPUs), medians of per-round ratios; left of the line at 1 soundpeel is faster")
    for (k = 1; k <= 3; k++) {
        lx = k == 3 ? 10 : 10 + (k - 1) * 300; ly = k == 3 ? 70 : 50
        printf "<rect x=\"%d\" y=\"%d\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" y=\"%d\">%s</text>\n", lx, ly, colour[k], lx + 16, ly + 10, esc(name[k])
    }
    for (d = lo; d <= hi; d++) {
        gx = x(10 ^ d)
        printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\"%s/>\n", gx, top - 4, gx, top + n * group, d == 0 ? "#000000" : "#cccccc", d == 0 ? " stroke-dasharray=\"4 3\"" : ""
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", gx, top + n * group + 16, fmt(10 ^ d)
    }
    for (i = 1; i <= n; i++) {
        gy = top + (i - 1) * group
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8, gy + group / 2, esc(shape[i])
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\" fill=\"#555555\" font-size=\"10\">%s</text>\n", left - 8, gy + group / 2 + 12, esc("against " peer(shape[i]))
        for (k = 1; k <= 3; k++) {
            by = gy + 4 + (k - 1) * (bar + gap)
            if (v[i, k] == "" || v[i, k] == "-") {
                printf "<text x=\"%d\" y=\"%d\" fill=\"#888888\" font-size=\"10\">not measured</text>\n", figures, by + bar - 2
                continue
            }
            bx = x(v[i, k])
            printf "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"><title>%s %s: %s</title></rect>\n", left, by, bx - left, bar, colour[k], esc(shape[i]), esc(name[k]), v[i, k]
            printf "<text x=\"%d\" y=\"%d\" font-size=\"10\">%s</text>\n", figures, by + bar - 2, v[i, k]
        }
    }
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">ratio (logarithmic)</text>\n", left + width / 2, top + n * group + 32
    printf "</svg>\n"
}' "$1"
