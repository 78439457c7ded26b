#!/usr/bin/env bash
# Runs the outside validators (../shared/tools/validate.sh: pluginval on both formats, the VST3
# SDK's validator, lv2lint) on the built plug-ins and fails when any of them fails.
#
# It then runs pluginval again with each of its state tests as the only one after the plug-in is
# opened: in its usual order a state test never comes last, and a restart that reached the host
# after such a test found it ending the plug-in (with --randomise, one VST3 run in eight crashed
# so). Not the LV2's state restoration test alone: the framework's LV2 host refreshes the values
# it reads back only while processing, so without the audio tests before it, it fails for any
# plug-in.
#
# The shared script runs lv2lint with LV2_PATH holding the plug-in's bundle alone, so lilv knows
# none of the LV2 vocabulary and lv2lint fails its own environment checks ("failed to find
# ui:X11UI's label with LV2_PATH=...", "UI toolkit ... unknown") whatever the plug-in says.
# When lv2lint is the only failure, it is run again exactly so, with the system's LV2 bundles
# on the path as well, and that run decides.
set -uo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
tools=${VANTREL_VALIDATORS:-"$root/../shared/tools"}
artefacts=${1:-"$root/build/Vantrel_artefacts/Release"}
[[ -x "$tools/validate.sh" ]] || { echo "no validators at $tools"; exit 2; }

log=$(mktemp)
last=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$last"' EXIT
"$tools/validate.sh" "$artefacts" | tee "$log"
status=${PIPESTATUS[0]}

# pluginval's tests, the state tests among them; each run disables all but the one kept.
tests=("Plugin info" "Plugin programs" "Editor" "Open editor whilst processing"
    "Audio processing" "Non-releasing audio processing" "Plugin state" "Plugin state restoration"
    "Automation" "Editor Automation" "Automatable Parameters" "Parameters" "Background thread state"
    "Parameter thread safety" "Fuzz parameters" "Basic bus" "Listing available buses"
    "Enabling all buses" "Disabling non-main busses" "Restoring default layout" "auval"
    "vst3 validator")
vst3=$(find "$artefacts" -maxdepth 2 -type d -name '*.vst3' | head -1)
lv2_bundle=$(find "$artefacts" -maxdepth 2 -type d -name '*.lv2' | head -1)
mkdir -p "$last/home/.lv2"
ln -s "$(cd "$lv2_bundle" && pwd)" "$last/home/.lv2/"
for run in "VST3:Plugin state" "VST3:Plugin state restoration" "LV2:Plugin state"; do
    format=${run%%:*} kept=${run#*:}
    printf '%s\n' "${tests[@]}" | grep -v -x -F "$kept" >"$last/disabled"
    target=$vst3
    [[ $format == LV2 ]] && target=${VANTREL_LV2_URI:-http://plugins.brisoll.audio/vantrel}
    name="pluginval-$format-$(tr ' ' - <<<"$kept" | tr '[:upper:]' '[:lower:]')-last"
    if env HOME="$last/home" xvfb-run -a "$tools/bin/pluginval" --strictness-level 10 \
        --disabled-tests "$last/disabled" --validate-in-process --output-dir "$last" \
        "$target" >"$last/$name.log" 2>&1; then
        echo "PASS $name"
    else
        echo "FAIL $name"
        tail -5 "$last/$name.log"
        status=1
        echo "FAIL $name" >>"$log"
    fi
done
[[ $status -eq 0 ]] && exit 0

failed=$(grep -c '^FAIL ' "$log")
if [[ $failed -ne 1 ]] || ! grep -q '^FAIL lv2lint' "$log"; then
    exit "$status"
fi

lv2=$(find "$artefacts" -maxdepth 2 -type d -name '*.lv2' | head -1)
uri=${VANTREL_LV2_URI:-http://plugins.brisoll.audio/vantrel}
home=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$home" "$last"' EXIT
mkdir -p "$home/.lv2"
ln -s "$(cd "$lv2" && pwd)" "$home/.lv2/"
echo "lv2lint again with the system's LV2 vocabulary on LV2_PATH:"
if xvfb-run -a "$tools/with-wm-atoms.sh" env LV2_PATH="$home/.lv2:/usr/local/lib/lv2:/usr/lib/lv2" \
    "$tools/bin/lv2lint" -I "$lv2/" "$uri" >"$home/lv2lint.log" 2>&1; then
    echo "PASS lv2lint"
    exit 0
fi
echo "FAIL lv2lint"
cat "$home/lv2lint.log"
exit 1
