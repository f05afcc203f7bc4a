#!/bin/sh
# Draws the benchmark's ratios as an SVG bar chart, on standard output: per
# shape, soundpeel's time against cp, split and the first release (lower is
# better), on a logarithmic scale with a line at 1, where the two take the
# same time. A dev tool: awk alone, no other dependency.
# usage: bench/chart.sh FIGURES [TITLE]
#   FIGURES  lines of "shape x-cp x-split x-release", "-" for a ratio not measured
set -eu
awk -v title="${2:-soundpeel against its peers}" '
function log10(v) { return log(v) / log(10) }
function x(v) { return left + (log10(v) - lo) / (hi - lo) * width }
function fmt(v) { return v >= 10 ? sprintf("%.0f", v) : v >= 1 ? sprintf("%.2g", v) : sprintf("%.2f", v) }
function esc(s) { gsub(/&/, "\\&amp;", s); gsub(/</, "\\&lt;", s); gsub(/>/, "\\&gt;", s); return s }
NF >= 4 {
    n++
    shape[n] = $1
    for (k = 1; k <= 3; k++) {
        v[n, k] = $(k + 1)
        if (v[n, k] == "-") continue
        if (!seen || v[n, k] + 0 < least) least = v[n, k] + 0
        if (!seen || v[n, k] + 0 > most) most = v[n, k] + 0
        seen = 1
    }
}
END {
    if (!seen) { least = 1; most = 1 }
    # Whole decades around the figures, 1 always among them.
    lo = int(log10(least) - (least < 1 ? 1 : 0)); if (lo > 0) lo = 0
    hi = int(log10(most)) + 1; if (hi < 1) hi = 1
    left = 170; width = 540; bar = 11; gap = 3; group = 3 * (bar + gap) + 14; top = 70
    height = top + n * group + 40
    name[1] = "x cp"; name[2] = "x split"; name[3] = "x first release (one CPU)"
    colour[1] = "#4e79a7"; colour[2] = "#f28e2b"; colour[3] = "#59a14f"
    printf "<svg xmlns=\"http://www.w3.org/2000/svg\" width=\"%d\" height=\"%d\" viewBox=\"0 0 %d %d\" font-family=\"sans-serif\" font-size=\"12\">\n", left + width + 50, height, left + width + 50, height
    printf "<rect width=\"100%%\" height=\"100%%\" fill=\"#ffffff\"/>\n"
    printf "<text x=\"10\" y=\"20\" font-size=\"14\" font-weight=\"bold\">%s</text>\n", esc(title)
    printf "<text x=\"10\" y=\"38\">time of soundpeel / time of the peer, lower is better; left of the line at 1 soundpeel is faster</text>\n"
    for (k = 1; k <= 3; k++) {
        lx = left + (k - 1) * 180
        printf "<rect x=\"%d\" y=\"48\" width=\"12\" height=\"12\" fill=\"%s\"/><text x=\"%d\" y=\"58\">%s</text>\n", lx, colour[k], lx + 16, name[k]
    }
    for (d = lo; d <= hi; d++) {
        gx = x(10 ^ d)
        printf "<line x1=\"%.1f\" y1=\"%d\" x2=\"%.1f\" y2=\"%d\" stroke=\"%s\"%s/>\n", gx, top - 4, gx, top + n * group, d == 0 ? "#000000" : "#cccccc", d == 0 ? " stroke-dasharray=\"4 3\"" : ""
        printf "<text x=\"%.1f\" y=\"%d\" text-anchor=\"middle\">%s</text>\n", gx, top + n * group + 16, fmt(10 ^ d)
    }
    for (i = 1; i <= n; i++) {
        gy = top + (i - 1) * group
        printf "<text x=\"%d\" y=\"%d\" text-anchor=\"end\">%s</text>\n", left - 8, gy + group / 2, esc(shape[i])
        for (k = 1; k <= 3; k++) {
            by = gy + 4 + (k - 1) * (bar + gap)
            if (v[i, k] == "-") {
                printf "<text x=\"%d\" y=\"%d\" fill=\"#888888\" font-size=\"10\">not measured</text>\n", left + 4, by + bar - 2
                continue
            }
            bx = x(v[i, k])
            printf "<rect x=\"%d\" y=\"%d\" width=\"%.1f\" height=\"%d\" fill=\"%s\"><title>%s %s: %s</title></rect>\n", left, by, bx - left, bar, colour[k], esc(shape[i]), name[k], v[i, k]
            printf "<text x=\"%.1f\" y=\"%d\" font-size=\"10\">%s</text>\n", bx + 3, by + bar - 2, v[i, k]
        }
    }
    printf "<text x=\"%d\" y=\"%d\" text-anchor=\"middle\">ratio (logarithmic)</text>\n", left + width / 2, top + n * group + 32
    printf "</svg>\n"
}' "$1"
