#!/usr/bin/env bash
# Runs the outside validators (../shared/tools/validate.sh: pluginval on both formats, the VST3
# SDK's validator, lv2lint) on the built plug-ins and fails when any of them fails.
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
trap 'rm -f "$log"' EXIT
"$tools/validate.sh" "$artefacts" | tee "$log"
status=${PIPESTATUS[0]}
[[ $status -eq 0 ]] && exit 0

failed=$(grep -c '^FAIL ' "$log")
if [[ $failed -ne 1 ]] || ! grep -q '^FAIL lv2lint' "$log"; then
    exit "$status"
fi

lv2=$(find "$artefacts" -maxdepth 2 -type d -name '*.lv2' | head -1)
uri=${VANTREL_LV2_URI:-http://plugins.brisoll.audio/vantrel}
home=$(mktemp -d)
trap 'rm -f "$log"; rm -rf "$home"' EXIT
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
