# A key of `kicks` kicks, `spacing` seconds apart from `first` s, `total` samples at `rate`, as
# `sox -t dat` text: each a sine falling from 150 Hz towards 50 Hz within a few tens of
# milliseconds, decaying over 0.15 s, as a kick drum's body does.
BEGIN {
    pi = atan2(0, -1); length_ = int(0.4 * rate)
    for (k = 0; k < kicks; k++) {
        start = int(first * rate + k * spacing * rate + 0.5); phase = 0
        for (i = 0; i < length_ && start + i < total; i++) {
            t = i / rate; phase += 2 * pi * (50 + 100 * exp(-t / 0.03)) / rate
            key[start + i] += 0.8 * sin(phase) * exp(-t / 0.15)
        }
    }
    print "; Sample Rate " rate
    print "; Channels 1"
    for (i = 0; i < total; i++) printf "%.6f %.9f\n", i / rate, key[i] + 0
}
