#!/usr/bin/env bash
# Checks the built bundles as a host's loader sees them: every symbol resolves, every
# Turtle file parses, and lilv finds the plug-in under its URI with its ports.
set -euo pipefail
vst3_binary=$1
lv2_bundle=$2
uri=$3

fail() { echo "FAIL: $*" >&2; exit 1; }

for binary in "$vst3_binary" "$lv2_bundle"/*.so; do
    unresolved=$(ldd -r "$binary" 2>&1 | grep -E 'undefined symbol|not found' || true)
    [[ -z "$unresolved" ]] || fail "$binary has unresolved symbols: $unresolved"
done

for ttl in "$lv2_bundle"/*.ttl; do
    serdi -i turtle -o ntriples "$ttl" >/dev/null || fail "$ttl does not parse"
done

scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
ln -s "$(cd "$lv2_bundle" && pwd)" "$scratch/vantrel.lv2"
info=$(LV2_PATH="$scratch" lv2info "$uri") || fail "lv2info does not know $uri"
grep -q 'Name:[[:space:]]*Brisoll Vantrel' <<<"$info" || fail "lv2info shows no plug-in name"
audio_ports=$(grep -c 'lv2core#AudioPort' <<<"$info" || true)
[[ $audio_ports -eq 6 ]] || fail "expected 6 audio ports (2 track, 2 sidechain, 2 out), found $audio_ports"
grep -q 'Has latency:[[:space:]]*yes' <<<"$info" || fail "no latency port"
LV2_PATH="$scratch" lv2ls | grep -qx "$uri" || fail "lv2ls does not list $uri"
echo "bundles OK"
