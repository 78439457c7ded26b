#!/usr/bin/env bash
# Tries the built plug-in in real hosts from Debian, headless, and prints what it measured:
# Ardour 7 runs a session with the key on the plug-in's sidechain and exports it, then saves,
# reopens and exports it again, for the VST3 and for the LV2; in each format it also loads a
# factory preset from Ardour's preset list, plays a two-point Quality lane, and ducks a tone
# under a kick, reporting how late Ardour's key makes the ducking; jalv runs the LV2 on a JACK
# server of this script's own, in Normal and in HD quality. Exits 0 only when all checks pass.
#
#   scripts/host-check.sh [VST3_BUNDLE [LV2_BUNDLE]]
#
# The bundles may also come from VANTREL_VST3 and VANTREL_LV2, the VST3 preset files from
# VANTREL_VST3_PRESETS (a folder). By default all are the build folder's, built first if
# missing there, as is the renderer, which the kick's timing is held against.
# VANTREL_HOST_CHECK_KEEP=1 keeps the work folder
# (sessions, exports, recordings), which is otherwise kept only when a check fails;
# VANTREL_JACK_PERIOD sets the JACK period (512) for a machine too busy to keep up with it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
here="$root/scripts/host-check"
build=${VANTREL_BUILD_DIR:-"$root/build"}
artefacts="$build/Vantrel_artefacts/Release"
vst3=${1:-${VANTREL_VST3:-"$artefacts/VST3/Brisoll Vantrel.vst3"}}
lv2=${2:-${VANTREL_LV2:-"$artefacts/LV2/Brisoll Vantrel.lv2"}}
presets=${VANTREL_VST3_PRESETS:-"$build/presets/VST3"}
renderer="$build/tools/vantrel"
uri="http://plugins.brisoll.audio/vantrel"
# The latency the plug-in reports at 48 kHz with its defaults, in Normal and in HD quality.
latency_normal=${VANTREL_LATENCY:-912}
latency_hd=${VANTREL_LATENCY_HD:-1478}
gain_db=6
period=${VANTREL_JACK_PERIOD:-512} # jalv's JACK period, in samples
ardour_lib=${ARDOUR_LIB_DIR:-/usr/lib/ardour7}

"$root/scripts/setup.sh" ardour jackd2 jalv sox jack-tools

if [[ ! -d "$vst3" || ! -d "$lv2" || ! -x "$renderer" ]] ||
    ! compgen -G "$presets/*.vstpreset" >/dev/null; then
    if [[ "$vst3" == "$artefacts/"* && "$lv2" == "$artefacts/"* ]]; then
        "$root/scripts/build.sh" Vantrel_VST3 Vantrel_LV2 vantrel_vst3_presets vantrel
    fi
    [[ -d "$vst3" ]] || { echo "host-check: no VST3 bundle at $vst3" >&2; exit 2; }
    [[ -d "$lv2" ]] || { echo "host-check: no LV2 bundle at $lv2" >&2; exit 2; }
    [[ -x "$renderer" ]] || { echo "host-check: no renderer at $renderer" >&2; exit 2; }
    compgen -G "$presets/*.vstpreset" >/dev/null ||
        { echo "host-check: no VST3 preset files in $presets" >&2; exit 2; }
fi
vst3=$(cd "$vst3" && pwd)
lv2=$(cd "$lv2" && pwd)

work=$(mktemp -d "${TMPDIR:-/tmp}/vantrel-host-check.XXXXXX")
started=$SECONDS
pids=()
jackd_pid=""
keep=${VANTREL_HOST_CHECK_KEEP:-0}
cleanup() {
    local pid
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
    if [[ -n "$jackd_pid" ]]; then
        kill "$jackd_pid" 2>/dev/null || true
        wait "$jackd_pid" 2>/dev/null || true
    fi
    if [[ "$keep" == 1 ]]; then echo "host-check: work folder kept: $work"; else rm -rf "$work"; fi
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# Ardour gets a home of its own: nothing of the user's configuration is read or written,
# and its plug-in scan cache starts empty every run.
home="$work/home"
mkdir -p "$home"
ardour_env=(env -u DISPLAY HOME="$home" XDG_CONFIG_HOME="$home/.config" XDG_CACHE_HOME="$home/.cache"
    XDG_DATA_HOME="$home/.local/share" VST3_PATH="$(dirname "$vst3")"
    LV2_PATH="$(dirname "$lv2")")
# Where the install puts the VST3 preset files, and where Ardour lists a user's presets from.
mkdir -p "$home/.vst3/presets/Brisoll/Brisoll Vantrel"
cp "$presets"/*.vstpreset "$home/.vst3/presets/Brisoll/Brisoll Vantrel/"

results=()
failed=0
check() { # NAME FIGURE OK(1 or empty)
    local verdict=PASS
    # A failed check keeps the work folder, whatever ends the script.
    if [[ "$3" != 1 ]]; then verdict=FAIL; failed=1; keep=1; fi
    results+=("$1"$'\t'"$2"$'\t'"$verdict")
    printf 'host-check: %s: %s: %s\n' "$1" "$2" "$verdict"
}
# note NAME FIGURE: what a host shows that is for a person to judge, not a check.
note() {
    results+=("$1"$'\t'"$2"$'\t'"info")
    printf 'host-check: %s: %s\n' "$1" "$2"
}
# awk does the arithmetic: is EXPRESSION true?
holds() { awk "BEGIN { exit !($1) }"; }

# --- Material ----------------------------------------------------------------------------
# Track: steady 240 Hz and 720 Hz sines with a little noise, so that the signal has no
# period and a cross-correlation has one peak. Key: 720 Hz bursts, silence between, near
# full scale: at the default Depth of 6 dB the cut grows with the key's level (about 1.5 dB
# at -12 dBFS, 5.1 at -6, 5.9 at -1).
rate=48000
total=288000 # 6 s
burst_on=("1.25 0.5" "3.75 0.5")                # well inside the bursts (1-2 s, 3.5-4.5 s)
burst_off=("0.25 0.5" "2.5 0.5" "5.0 0.5")      # well away from them, past the release
align_at=132000                                 # 2.75 s: the key is silent around it
align_len=2048
max_lag=1600                                    # past either latency, had it not been compensated
synth=(sox -R -n -r "$rate" -c 1 -b 32 -e floating-point)
"${synth[@]}" "$work/t240.wav" synth 6 sine 240 vol 0.1
"${synth[@]}" "$work/t720.wav" synth 6 sine 720 vol 0.1
"${synth[@]}" "$work/noise.wav" synth 6 whitenoise vol 0.02
sox -R -m -v 1 "$work/t240.wav" -v 1 "$work/t720.wav" -v 1 "$work/noise.wav" \
    "$work/track.wav" remix 1 1
"${synth[@]}" "$work/burst.wav" synth 1 sine 720 vol 0.9 fade h 0.005 1 0.005
sox -R "$work/burst.wav" "$work/burst-gap.wav" pad 0 1.5
sox -R "$work/burst-gap.wav" "$work/burst-gap.wav" "$work/key.wav" pad 1 0 remix 1 1
# The kick session: a steady 98 Hz tone (a bass note) under a kick every 0.5 s from 0.5 s, ten
# kicks, so that the ducking's timing shows against the tone.
kick_tone=98
kick_onsets=()
for k in $(seq 0 9); do kick_onsets+=($(( rate / 2 + k * rate / 2 ))); done
"${synth[@]}" "$work/kick-tone.wav" synth 6 sine "$kick_tone" vol 0.25
sox -R "$work/kick-tone.wav" "$work/kick-track.wav" remix 1 1
awk -v rate="$rate" -v total="$total" -v kicks=10 -v first=0.5 -v spacing=0.5 \
    -f "$here/kick-key.awk" >"$work/kick-key.dat"
sox -R -t dat "$work/kick-key.dat" -b 32 -e floating-point "$work/kick-key.wav" remix 1 1
for f in track key kick-track kick-key; do
    [[ $(soxi -s "$work/$f.wav") == "$total" ]] ||
        { echo "host-check: the material came out at the wrong length ($f)" >&2; exit 2; }
done

# tone FILE CHANNEL START_S LENGTH_S: levels at 240 and 720 Hz.
tone() {
    sox "$1" -t dat - remix "$2" trim "$3" "$4" 2>/dev/null | awk -v freqs="240 720" -f "$here/tone.awk"
}
# lag FILE_A CH_A FILE_B CH_B AT: samples by which A runs behind B around sample AT, and the
# correlation there.
lag() {
    sox -M "$1" "$3" -t dat - remix "$2" "$(( $(soxi -c "$1") + $4 ))" \
        trim "$(( $5 - max_lag ))s" "$(( align_len + 2 * max_lag ))s" 2>/dev/null |
        awk -v maxlag="$max_lag" -f "$here/xcorr.awk"
}

# measure LABEL OUT OUT_CH REF REF_CH SHIFT_S: the plug-in's output against its input at the
# same material times (the output SHIFT_S later), with the Gain set to gain_db.
measure() {
    local label=$1 out=$2 och=$3 ref=$4 rch=$5 shift=$6 window o r
    local gains=() cuts=() lows=()
    levels() { # START LENGTH: output and input levels, 240 and 720 Hz
        read -r -a o <<<"$(tone "$out" "$och" "$(awk "BEGIN { print $1 + $shift }")" "$2")"
        read -r -a r <<<"$(tone "$ref" "$rch" "$1" "$2")"
    }
    for window in "${burst_off[@]}"; do
        levels $window
        gains+=("$(awk "BEGIN { printf \"%.2f\", ${o[0]} - ${r[0]} }")"
            "$(awk "BEGIN { printf \"%.2f\", ${o[1]} - ${r[1]} }")")
    done
    for window in "${burst_on[@]}"; do
        levels $window
        cuts+=("$(awk "BEGIN { printf \"%.2f\", $gain_db - (${o[1]} - ${r[1]}) }")")
        lows+=("$(awk "BEGIN { printf \"%+.2f\", ${o[0]} - ${r[0]} - $gain_db }")")
    done
    local g_lo g_hi c_min l_max
    g_lo=$(printf '%s\n' "${gains[@]}" | sort -g | head -1)
    g_hi=$(printf '%s\n' "${gains[@]}" | sort -g | tail -1)
    check "$label: Gain +$gain_db dB shows, key silent" "$g_lo..$g_hi dB" \
        "$(holds "$g_lo >= $gain_db - 0.2 && $g_hi <= $gain_db + 0.2" && echo 1)"
    c_min=$(printf '%s\n' "${cuts[@]}" | sort -g | head -1)
    check "$label: 720 Hz cut while the key plays" "${cuts[*]} dB" \
        "$(holds "$c_min >= 5" && echo 1)"
    l_max=$(printf '%s\n' "${lows[@]}" | tr -d '+-' | sort -g | tail -1)
    check "$label: 240 Hz untouched while the key plays" "${lows[*]} dB" \
        "$(holds "$l_max <= 0.2" && echo 1)"
}

# --- Ardour ------------------------------------------------------------------------------
lua() { timeout 180 "${ardour_env[@]}" ardour7-lua "$here/session.lua" "$@"; }
# fact LOG KEY: what session.lua reported.
fact() { sed -n "s/^hc: $2 //p" "$1" | tail -1; }

# ardour7-export of Ardour 7.3 now and then crashes in its teardown, after the file is
# written; that happens with no plug-in in the session too, so such an export is retried.
export_crashes=0
export_session() { # DIR OUT
    local attempt
    for attempt in 1 2 3 4 5 6 7 8; do
        rm -f "$2"
        if timeout 180 "${ardour_env[@]}" ardour7-export -b float -o "$2" "$1" hc \
            >"$2.log" 2>&1; then
            return 0
        fi
        export_crashes=$((export_crashes + 1))
    done
    return 1
}

echo "host-check: VST3 $vst3"
echo "host-check: LV2  $lv2"
echo "host-check: work $work"

# ardour7-export and ardour7-lua only read the VST3 scan cache, and skip a bundle newer
# than its entry; the cache is fresh, so the bundle is scanned into it here.
scan_ok=0
if timeout 120 "${ardour_env[@]}" LD_LIBRARY_PATH="$ardour_lib" \
    "$ardour_lib/ardour-vst3-scanner" -f "$vst3" >"$work/vst3-scan.log" 2>&1 &&
    grep -q "Found Plugin: Brisoll Vantrel" "$work/vst3-scan.log"; then
    scan_ok=1
fi
check "Ardour: VST3 scanned into a fresh cache" "$(grep -c 'Found Plugin' "$work/vst3-scan.log" || true) found" "$scan_ok"

make_base() { # DIR TRACK_WAV KEY_WAV: a session of the two tracks, without the plug-in
    local track channel path source_file
    lua create "$1" hc "$total" >"$1.create.log" 2>&1 ||
        { cat "$1.create.log" >&2; echo "host-check: cannot make the session" >&2; exit 2; }
    while read -r _ _ track channel path; do
        source_file=$2
        [[ "$track" == Key ]] && source_file=$3
        # The take is longer than the region; the material fills it out with silence.
        sox "$source_file" -t wav -b 32 -e floating-point "$path.new" remix "$channel" \
            pad 0 "$(( $(soxi -s "$path") - total ))s"
        mv "$path.new" "$path"
    done < <(grep '^hc: take ' "$1.create.log")
}
make_base "$work/base" "$work/track.wav" "$work/key.wav"
make_base "$work/kick-base" "$work/kick-track.wav" "$work/kick-key.wav"

ardour_format() { # VST3|LV2 BUNDLE
    local format=$1 bundle=$2 dir="$work/ardour-$1" log pins mapped sc fed latency
    cp -a "$work/base" "$dir"
    log="$dir.insert.log"
    if ! lua insert "$dir" hc "$format" "$gain_db" >"$log" 2>&1; then
        check "Ardour $format: plug-in on the track, key on its sidechain" \
            "$(fact "$log" error)" 0
        return
    fi
    if [[ "$format" == VST3 ]]; then
        local path
        path=$(fact "$log" plugin_path)
        check "Ardour VST3: the plug-in loaded is the bundle given" "${path#"$bundle"/}" \
            "$([[ "$path" == "$bundle"/* ]] && echo 1)"
    fi
    pins=$(fact "$log" pins) mapped=$(fact "$log" mapped)
    sc=$(fact "$log" sidechain_ports) fed=$(fact "$log" sidechain_fed)
    check "Ardour $format: add_sidechain maps every input pin" \
        "$mapped of $pins pins, $fed/$sc sc ports fed" \
        "$([[ "$mapped" == "$pins" && "$sc" -gt 0 && "$fed" == "$sc" ]] && echo 1)"
    latency=$(fact "$log" latency)
    check "Ardour $format: latency Ardour compensates" "$latency samples" \
        "$([[ "$latency" == "$latency_normal" ]] && echo 1)"
    # Ardour 7.3 shows the LV2 patch properties as 0 until it sets one itself, even from a
    # build that announces every value at start; so these are shown, not checked.
    note "Ardour $format: controls shown at the plug-in's default" "$(fact "$log" defaults_shown)"
    note "Ardour $format: parameters named Bypass" "$(fact "$log" bypass_params)"

    local pass out
    for pass in 1 2; do
        if [[ $pass == 2 ]]; then
            log="$dir.reopen.log"
            if ! lua reopen "$dir" hc >"$log" 2>&1; then
                check "Ardour $format reopened: session loads" "$(fact "$log" error)" 0
                return
            fi
            check "Ardour $format reopened: plug-in and sidechain back" \
                "$(fact "$log" mapped) of $pins pins, $(fact "$log" sidechain_fed)/$sc sc ports fed" \
                "$([[ "$(fact "$log" mapped)" == "$pins" && "$(fact "$log" sidechain_fed)" == "$sc" ]] && echo 1)"
            note "Ardour $format reopened: Gain shown" "$(fact "$log" gain_db) dB"
        fi
        out="$work/$format-$pass.wav"
        local name="Ardour $format export"
        [[ $pass == 2 ]] && name="Ardour $format reopened export"
        if ! export_session "$dir" "$out"; then
            check "$name: ardour7-export" "crashed every time" 0
            continue
        fi
        measure "$name" "$out" 1 "$work/track.wav" 1 0
        local l
        read -r -a l <<<"$(lag "$out" 1 "$work/track.wav" 1 "$align_at")"
        check "$name: lines up with the source" "${l[0]} samples (r ${l[1]})" \
            "$([[ "${l[0]}" == 0 ]] && holds "${l[1]} > 0.999" && echo 1)"
    done
}

# plugged FORMAT NAME BASE GAIN: a copy of BASE with the plug-in on Track and Key on its
# sidechain, at $work/ardour-FORMAT-NAME; false (and a failed check) when Ardour refused.
plugged() {
    local dir="$work/ardour-$1-$2"
    cp -a "$3" "$dir"
    if ! lua insert "$dir" hc "$1" "$4" >"$dir.insert.log" 2>&1; then
        check "Ardour $1 $2: plug-in on the track, key on its sidechain" \
            "$(fact "$dir.insert.log" error)" 0
        return 1
    fi
}

# residual FILE REFERENCE: the level of their difference against the reference's (dB), or
# "identical".
residual() {
    local difference level
    difference=$(sox -M "$1" "$2" -n remix 1,3v-1 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    level=$(sox "$2" -n remix 1 stats 2>&1 | awk '/^RMS lev dB/ { print $4 }')
    if [[ "$difference" == -inf ]]; then
        echo identical
    else
        awk "BEGIN { printf \"%.1f\", $difference - ($level) }"
    fi
}

# The preset sets Depth and the window (30 to 300 Hz, so the 720 Hz key cuts nothing), the
# Lookahead (2 ms, which adds 96 samples of latency at 48 kHz) and leaves the Gain at 0 dB.
preset_name="Kick under bass"
preset_latency=$(( latency_normal + 96 ))
ardour_preset() { # FORMAT
    local format=$1 dir="$work/ardour-$1-preset" log out cuts=() gains=() window o r l
    plugged "$format" preset "$work/base" "$gain_db" || return 0
    log="$dir.preset.log"
    # Ardour 7.3 holds a lock over a VST3 preset load that a restart from inside it waits for.
    local status=0 why
    timeout 60 "${ardour_env[@]}" ardour7-lua "$here/session.lua" preset "$dir" hc \
        "$preset_name" >"$log" 2>&1 || status=$?
    if [[ $status != 0 ]]; then
        why=$(fact "$log" error)
        [[ $status == 124 ]] && why="load_preset did not return in 60 s"
        check "Ardour $format: preset \"$preset_name\" loads" "$why" 0
        return
    fi
    check "Ardour $format: preset \"$preset_name\" loads" \
        "$(fact "$log" presets_listed) listed, loaded $(fact "$log" preset_loaded), last \"$(fact "$log" last_preset)\"" \
        "$([[ "$(fact "$log" preset_loaded)" == true && "$(fact "$log" last_preset)" == "$preset_name" ]] && echo 1)"
    check "Ardour $format preset: latency Ardour compensates" "$(fact "$log" latency) samples" \
        "$([[ "$(fact "$log" latency)" == "$preset_latency" ]] && echo 1)"
    out="$work/$format-preset.wav"
    if ! export_session "$dir" "$out"; then
        check "Ardour $format preset export: ardour7-export" "crashed every time" 0
        return
    fi
    for window in "${burst_off[@]}"; do
        read -r -a o <<<"$(tone "$out" 1 $window)"
        read -r -a r <<<"$(tone "$work/track.wav" 1 $window)"
        gains+=("$(awk "BEGIN { printf \"%+.2f\", ${o[0]} - ${r[0]} }")")
    done
    for window in "${burst_on[@]}"; do
        read -r -a o <<<"$(tone "$out" 1 $window)"
        read -r -a r <<<"$(tone "$work/track.wav" 1 $window)"
        cuts+=("$(awk "BEGIN { printf \"%.2f\", ${r[1]} - ${o[1]} }")")
    done
    local g_max c_max
    g_max=$(printf '%s\n' "${gains[@]}" | tr -d '+-' | sort -g | tail -1)
    check "Ardour $format preset export: Gain back at 0 dB" "${gains[*]} dB" \
        "$(holds "$g_max <= 0.2" && echo 1)"
    c_max=$(printf '%s\n' "${cuts[@]}" | tr -d '+-' | sort -g | tail -1)
    check "Ardour $format preset export: 720 Hz, outside its window, not cut" "${cuts[*]} dB" \
        "$(holds "$c_max <= 0.3" && echo 1)"
    read -r -a l <<<"$(lag "$out" 1 "$work/track.wav" 1 "$align_at")"
    check "Ardour $format preset export: lines up with the source" "${l[0]} samples (r ${l[1]})" \
        "$([[ "${l[0]}" == 0 ]] && holds "${l[1]} > 0.999" && echo 1)"
    # Every parameter at once: the renderer with the same preset, given the key as late as
    # Ardour gives it (by the latency), comes out the same to the bit.
    local reference="$work/renderer-preset.wav"
    if [[ ! -f "$reference" ]]; then
        sox -R "$work/key.wav" "$work/key-preset-late.wav" pad "${preset_latency}s" \
            trim 0 "${total}s"
        "$renderer" render --track "$work/track.wav" --key "$work/key-preset-late.wav" \
            --out "$reference" --preset "$preset_name" --compensate --quiet
    fi
    local difference
    difference=$(residual "$out" "$reference")
    check "Ardour $format preset export: the renderer's with the preset, key $preset_latency samples late" \
        "$difference$([[ "$difference" != identical ]] && echo " dB")" \
        "$([[ "$difference" == identical ]] && echo 1)"
}

# Quality from Normal at 0 s to HD at 2.75 s: a lane that ramps switches half-way (1.4 s).
# The switch fades the output out and in, the deepest dip against the dry track.
lane_at=2.75
ardour_lane() { # FORMAT
    local format=$1 dir="$work/ardour-$1-lane" log out dip
    plugged "$format" lane "$work/base" 0 || return 0
    log="$dir.lane.log"
    if ! lua lane "$dir" hc Quality mode "$lane_at" >"$log" 2>&1; then
        check "Ardour $format: Quality lane" "$(fact "$log" error)" 0
        return
    fi
    note "Ardour $format: Quality lane as Ardour keeps it" \
        "$(fact "$log" lane_points) points, $(fact "$log" lane_interpolation), toggled $(fact "$log" lane_toggled)"
    out="$work/$format-lane.wav"
    if ! export_session "$dir" "$out"; then
        check "Ardour $format lane export: ardour7-export" "crashed every time" 0
        return
    fi
    read -r -a dip <<<"$(sox -M "$out" "$work/track.wav" -t dat - remix 1 3 2>/dev/null |
        awk -v win=240 -v from=0.3 -v to=5.7 -f "$here/dip.awk")"
    check "Ardour $format lane export: Quality switches at its second point, $lane_at s" \
        "at ${dip[0]} s (${dip[1]} dB)" \
        "$(holds "${dip[0]} >= $lane_at - 0.03 && ${dip[0]} <= $lane_at + 0.03 && ${dip[1]} < -6" && echo 1)"
    # Ardour 7.3 steps the lane of a switch alone; a choice of more it ramps, whatever the
    # plug-in says of it.
    log="$dir.lane-lookahead.log"
    if lua lane "$dir" hc Lookahead lookahead "$lane_at" >"$log" 2>&1; then
        note "Ardour $format: Lookahead lane as Ardour keeps it" \
            "$(fact "$log" lane_points) points, $(fact "$log" lane_interpolation), toggled $(fact "$log" lane_toggled)"
    fi
}

# The renderer's ducking of the same tone under the same kicks, with the key in time with the
# track and with it as late as the plug-in's latency.
kick_halves() { # FILE: for each kick, samples from its onset to half its cut; then the cuts
    sox -M "$1" "$work/kick-track.wav" -t dat - remix 1 3 2>/dev/null |
        awk -v period=$(( rate / kick_tone )) -v onsets="${kick_onsets[*]}" -f "$here/kick.awk"
}
kick_reference() {
    sox -R "$work/kick-key.wav" "$work/kick-key-late.wav" pad "${latency_normal}s" \
        trim 0 "${total}s"
    local key
    for key in kick-key kick-key-late; do
        "$renderer" render --track "$work/kick-track.wav" --key "$work/$key.wav" \
            --out "$work/renderer-$key.wav" --compensate --quiet
    done
    mapfile -t kick_ref < <(kick_halves "$work/renderer-kick-key.wav")
}
median() {
    printf '%s\n' "$@" | sort -g |
        awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'
}
ardour_kick() { # FORMAT
    local format=$1 out measured delays cuts ref_delays c_min k late=()
    plugged "$format" kick "$work/kick-base" 0 || return 0
    out="$work/$format-kick.wav"
    if ! export_session "$work/ardour-$format-kick" "$out"; then
        check "Ardour $format kick export: ardour7-export" "crashed every time" 0
        return
    fi
    mapfile -t measured < <(kick_halves "$out")
    read -r -a delays <<<"${measured[0]}"
    read -r -a cuts <<<"${measured[1]}"
    read -r -a ref_delays <<<"${kick_ref[0]}"
    c_min=$(printf '%s\n' "${cuts[@]}" | sort -g | head -1)
    check "Ardour $format kick export: every kick ducks the tone" "${cuts[*]} dB" \
        "$(holds "$c_min >= 3" && echo 1)"
    for k in "${!delays[@]}"; do
        late+=("$(awk "BEGIN { print ${delays[$k]} - ${ref_delays[$k]} }")")
    done
    # The cut is worked out once per 64 samples, so a key moved by a number of samples that is
    # not a multiple of 64 moves it by about as much, not exactly.
    note "Ardour $format kick export: the ducking lands late" \
        "$(median "${late[@]}") samples after the renderer's (median of ${#late[@]} kicks; latency $latency_normal)"
    note "Ardour $format kick export: against the renderer's, key on time / $latency_normal samples late" \
        "$(residual "$out" "$work/renderer-kick-key.wav") / $(residual "$out" "$work/renderer-kick-key-late.wav") dB"
}

ardour_format VST3 "$vst3"
ardour_format LV2 "$lv2"
kick_reference
for format in VST3 LV2; do
    ardour_preset "$format"
    ardour_lane "$format"
    ardour_kick "$format"
done
note "Ardour: ardour7-export crashes on exit, retried" "$export_crashes"

# --- jalv on JACK ------------------------------------------------------------------------
export JACK_DEFAULT_SERVER="vantrel-host-check-$$"
export JACK_NO_START_SERVER=1 # a client must never start a server of its own
# Synchronous: the server waits for every client, so that on a busy machine a late cycle is
# only late (counted as an xrun) instead of lost from the recording. No connection is made
# with jack_connect while it runs: the player and the recorder connect themselves.
jackd -n "$JACK_DEFAULT_SERVER" -S -d dummy -r "$rate" -p "$period" >"$work/jackd.log" 2>&1 &
jackd_pid=$!

wait_port() { # PORT
    local i
    for i in $(seq 100); do
        jack_lsp 2>/dev/null | grep -qxF "$1" && return 0
        sleep 0.1
    done
    echo "host-check: JACK port $1 did not show up" >&2
    return 1
}
wait_port system:playback_1

# jalv's console reads commands from stdin: a FIFO held open keeps it waiting, not quitting.
mkfifo "$work/jalv.in"
exec 7<>"$work/jalv.in"
# jalv 1.6.6 passes -c values for patch properties (all of this plug-in's parameters) to
# the plug-in only when it has a UI; -s gives it one, which without a display is a no-op.
jalvs=()
start_jalv() { # NAME -c ...
    local name=$1
    shift
    env -u DISPLAY LV2_PATH="$(dirname "$lv2")" jalv -s -x -n "$name" "$@" "$uri" \
        <&7 >"$work/$name.log" 2>&1 &
    jalvs+=($!)
    pids=("${jalvs[@]}")
    wait_port "$name:audio_out_2"
}
start_jalv normal -c "vantrel_output=$gain_db"
start_jalv hd -c "vantrel_output=$gain_db" -c vantrel_mode=1

# reported NAME: the plug-in latency jalv gives its ports. No neighbour has a latency of
# its own, so it is the largest figure on any of them.
reported() {
    jack_lsp -l 2>/dev/null | awk -v c="$1:" '
        index($0, c) == 1 { on = 1; next }
        /^[^ \t]/ { on = 0 }
        on && /latency = \[/ { gsub(/[\[\]]/, ""); if ($(NF - 1) > m) m = $(NF - 1) }
        END { print m + 0 }'
}
# first_sound FILE CHANNEL: the index of the first sample off silence.
first_sound() {
    sox "$1" -t dat - remix "$2" 2>/dev/null |
        awk '/^;/ { next } !found && ($2 > 1e-6 || $2 < -1e-6) { print NR - 3; found = 1 }'
}
xruns() { grep -c 'XRun' "$work/jackd.log" || true; }

# feed NAME: plays the material into jalv NAME and records its output with the dry track and
# key, all in the same JACK cycles, into $work/NAME-aligned.wav from the material's start
# (channels: output, dry track, dry key). A cycle lost all the same would leave a gap that
# the dry copies show; only then is the material played again. The lead of silence covers
# the recorder's start after the player's; the player's zero-order hold passes the samples
# unchanged at a ratio of 1.
sox -M "$work/track.wav" "$work/key.wav" "$work/feed.wav" pad 1.5 1
key_onset=$(first_sound "$work/key.wav" 1)
feed() {
    local name=$1 attempt player onset residual= before whole=0
    before=$(xruns)
    for attempt in 1 2 3 4; do
        JACK_PLAY_CONNECT_TO="$name:audio_in_%d" jack-play -c 3 "$work/feed.wav" \
            >"$work/$name-play.log" 2>&1 &
        player_pid=$!
        pids+=("$player_pid")
        player="jack-play-$player_pid"
        wait_port "$player:out_4"
        jack_rec -f "$work/$name.wav" -d "$(( total / rate + 3 ))" -b 32 -B 262144 \
            "$name:audio_out_1" "$player:out_1" "$player:out_3" >"$work/$name-rec.log" 2>&1 &
        recorder_pid=$!
        pids+=("$recorder_pid")
        wait "$recorder_pid" "$player_pid" || true
        pids=("${jalvs[@]}")

        # The material starts where the dry key first sounds, as far before as in the key.
        onset=$(first_sound "$work/$name.wav" 3)
        [[ -n "$onset" && "$onset" -ge "$key_onset" ]] || continue
        sox "$work/$name.wav" "$work/$name-aligned.wav" \
            trim "$(( onset - key_onset ))s" "$(( total + max_lag ))s"
        residual=$(sox -M "$work/$name-aligned.wav" "$work/track.wav" "$work/key.wav" -n \
            remix 2,4v-1 3,6v-1 trim 0 "${total}s" stats 2>&1 | awk '/^Pk lev dB/ { print $4 }')
        if holds "\"$residual\" == \"-inf\" || $residual < -90"; then whole=1; break; fi
    done
    check "jalv $name: the recorder took the feed whole" \
        "dry - material ${residual:-(no key)} dB, try $attempt, $(( $(xruns) - before )) xruns" "$whole"
    [[ $whole == 1 ]]
}

note "jalv: JACK xruns (late cycles) at start-up" "$(xruns)"
for quality in normal hd; do
    if [[ $quality == normal ]]; then
        label="jalv Normal" expected=$latency_normal
    else
        label="jalv HD" expected=$latency_hd
    fi
    feed "$quality" || continue
    aligned="$work/$quality-aligned.wav"
    rep=$(reported "$quality")
    check "$label: latency jalv reports" "$rep samples" \
        "$([[ "$rep" == "$expected" ]] && echo 1)"
    read -r -a l <<<"$(lag "$aligned" 1 "$aligned" 2 "$align_at")"
    check "$label: output delay = reported latency" "${l[0]} samples (r ${l[1]})" \
        "$([[ "${l[0]}" == "$rep" ]] && holds "${l[1]} > 0.999" && echo 1)"
    measure "$label" "$aligned" 1 "$aligned" 2 "$(awk "BEGIN { print ${l[0]} / $rate }")"
done

# --- Summary -----------------------------------------------------------------------------
echo
echo "host-check summary ($(( SECONDS - started )) s):"
printf '%s\n' "${results[@]}" | awk -F '\t' '
    { name[NR] = $1; figure[NR] = $2; verdict[NR] = $3
      if (length($1) > w1) w1 = length($1); if (length($2) > w2) w2 = length($2) }
    END { for (i = 1; i <= NR; i++) printf "  %-*s  %-*s  %s\n", w1, name[i], w2, figure[i], verdict[i] }'

if [[ $failed == 0 ]]; then
    echo "host-check: all checks pass"
else
    keep=1
    echo "host-check: some checks FAIL"
fi
exit "$failed"
