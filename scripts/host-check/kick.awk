# How each kick of a key ducks a steady tone: the first channel of `sox -t dat` text is the
# plug-in's output, the second the dry tone. Over a window of one period of the tone (`period`
# samples, centred), the cut is the dry level over the output's, in dB. For each kick onset in
# `onsets` (samples, space-separated), prints the delay (samples, to a fraction) from the onset
# to the first time the cut reaches half its deepest, and that deepest cut, searched from 50 ms
# before the onset to 250 ms after. Output: "delay delay ...", then "cut cut ...".
/^; Sample Rate/ { rate = $4 }
/^;/ { next }
{ n++; so[n] = so[n - 1] + $2 * $2; sd[n] = sd[n - 1] + $3 * $3 }
function cut(i,    lo, hi, o, d) {
    lo = i - int(period / 2); hi = lo + period
    if (lo < 0 || hi > n) return 0
    o = so[hi] - so[lo]; d = sd[hi] - sd[lo]
    return (o > 0 && d > 0) ? 10 * log(d / o) / log(10) : 0
}
END {
    count = split(onsets, onset, " ")
    for (k = 1; k <= count; k++) {
        first = onset[k] - int(0.05 * rate); last = onset[k] + int(0.25 * rate)
        deepest = 0
        for (i = first; i <= last; i++) { c = cut(i); if (c > deepest) deepest = c }
        delay = "nan"
        previous = cut(first - 1)
        for (i = first; i <= last; i++) {
            c = cut(i)
            if (c >= deepest / 2) {
                fraction = (c > previous) ? (deepest / 2 - previous) / (c - previous) : 0
                delay = sprintf("%.1f", i - 1 + fraction - onset[k])
                break
            }
            previous = c
        }
        delays = delays (k > 1 ? " " : "") delay
        cuts = cuts (k > 1 ? " " : "") sprintf("%.2f", deepest)
    }
    print delays
    print cuts
}
