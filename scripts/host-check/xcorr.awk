# The lag, in samples, at which the first channel of `sox -t dat` text best matches the second
# (normalised cross-correlation), and that correlation. A positive lag L means the first runs
# L samples behind. The first channel is read `maxlag` samples in from both ends.
/^;/ { next }
{ a[n] = $2; b[n] = $3; n++; e[n] = e[n - 1] + $3 * $3 }
END {
    first = maxlag; last = n - maxlag
    for (i = first; i < last; i++) ea += a[i] * a[i]
    best = -2
    for (lag = -maxlag; lag <= maxlag; lag++) {
        s = 0
        for (i = first; i < last; i++) s += a[i] * b[i - lag]
        eb = e[last - lag] - e[first - lag]
        r = (ea > 0 && eb > 0) ? s / sqrt(ea * eb) : 0
        if (r > best) { best = r; at = lag }
    }
    printf "%d %.6f\n", at, best
}
