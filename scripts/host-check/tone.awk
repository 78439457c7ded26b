# Level (dB re a full-scale sine) of each tone in `freqs` (Hz, space-separated), in the first
# channel of `sox -t dat` text. Over a window of whole periods each tone sits on an exact DFT
# bin, so the other tone and the noise floor barely leak into it.
BEGIN { n = split(freqs, f, " "); pi = atan2(0, -1) }
/^; Sample Rate/ { for (i = 1; i <= n; i++) { w[i] = 2 * pi * f[i] / $4; c[i] = 2 * cos(w[i]) } }
/^;/ { next }
{
    for (i = 1; i <= n; i++) { s = $2 + c[i] * s1[i] - s2[i]; s2[i] = s1[i]; s1[i] = s }
    count++
}
END {
    for (i = 1; i <= n; i++) {
        re = s1[i] - s2[i] * cos(w[i]); im = s2[i] * sin(w[i])
        amp = 2 * sqrt(re * re + im * im) / count
        printf "%s%.3f", (i > 1 ? " " : ""), (amp > 0 ? 20 * log(amp) / log(10) : -999)
    }
    print ""
}
