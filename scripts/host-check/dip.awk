# Where the first channel of `sox -t dat` text falls furthest below the second: the centre (s)
# of the window of `win` samples, between `from` and `to` seconds, whose level ratio is lowest,
# and that ratio (dB, -120 for silence). A Quality switch fades the plug-in's output out and back in over a few
# milliseconds; against the dry track that is the deepest dip there is.
/^; Sample Rate/ { rate = $4 }
/^;/ { next }
{
    a += $2 * $2; b += $3 * $3; n++
    if (n % win == 0) {
        centre = (n - win / 2) / rate
        if (centre >= from && centre <= to && b > 0) {
            ratio = a > b * 1e-12 ? 10 * log(a / b) / log(10) : -120
            if (!found || ratio < lowest) { lowest = ratio; at = centre; found = 1 }
        }
        a = 0; b = 0
    }
}
END { printf "%.3f %.2f\n", at, lowest }
