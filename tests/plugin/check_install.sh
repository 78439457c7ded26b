#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) as `cmake --install` would into the user's
# folders, checks what arrived there as hosts find it (files, lv2info, the framework's hosting),
# then uninstalls and checks that exactly what was installed is gone.
#
#   check_install.sh BUILD VST3_DIR LV2_DIR PRESET_DIR BIN_DIR HOST_TESTS URI
set -euo pipefail
build=$1 vst3_dir=$2 lv2_dir=$3 preset_dir=$4 bin_dir=$5 host_tests=$6 uri=$7

fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
manifest="$build/install_manifest.txt"
# A real install's manifest is the user's way to uninstall it: kept aside, put back after.
saved=""
if [[ -f "$manifest" ]]; then
    saved=$(mktemp)
    cp "$manifest" "$saved"
fi
restore() {
    rm -rf "$stage"
    if [[ -n "$saved" ]]; then mv "$saved" "$manifest"; else rm -f "$manifest"; fi
}
trap restore EXIT

DESTDIR="$stage" cmake --install "$build" >/dev/null || fail "cmake --install failed"

vst3="$stage$vst3_dir/Brisoll Vantrel.vst3"
lv2="$stage$lv2_dir/Brisoll Vantrel.lv2"
for file in "$vst3/Contents/x86_64-linux/Brisoll Vantrel.so" "$lv2/libBrisoll Vantrel.so" \
    "$lv2/manifest.ttl" "$lv2/dsp.ttl" "$lv2/presets.ttl" "$stage$bin_dir/brisoll-vantrel"; do
    [[ -f "$file" ]] || fail "not installed: ${file#"$stage"}"
done
presets=$(find "$stage$preset_dir" -name '*.vstpreset' | wc -l)
[[ $presets -eq 5 ]] || fail "expected 5 VST3 presets in ${preset_dir}, found $presets"

info=$(LV2_PATH="$stage$lv2_dir" lv2info "$uri") || fail "lv2info does not find $uri installed"
for name in "Kick under bass" "Voice over a music bed" "Pad making room for a lead" "Gentle HD" \
    "Mask keeps the key clear"; do
    grep -q "^[[:space:]]*$name\$" <<<"$info" || fail "lv2info lists no preset \"$name\""
done

# The installed files load and sound as the built ones do, presets included.
VANTREL_VST3_BUNDLE="$vst3" VANTREL_LV2_BUNDLE="$lv2" VANTREL_VST3_PRESETS_DIR="$stage$preset_dir" \
    "$host_tests" --gtest_brief=1 >"$stage/host.log" 2>&1 ||
    { cat "$stage/host.log" >&2; fail "the installed plug-ins do not load as built"; }

installed=$(wc -l <"$manifest")
DESTDIR="$stage" cmake --build "$build" --target uninstall >/dev/null || fail "uninstall failed"
left=$(find "$stage" -type f ! -name host.log | sed "s|^$stage||")
[[ -z "$left" ]] || fail "left after uninstall: $left"
# Only the install's roots may stay, empty.
folders=$(find "$stage" -mindepth 1 -type d | sed "s|^$stage||" | sort)
for folder in $(printf '%s\n' "$folders"); do
    case "$vst3_dir/ $lv2_dir/ $bin_dir/" in
        *"$folder/"*) ;;
        *) fail "folder left after uninstall: $folder" ;;
    esac
done
echo "install OK: $installed files installed, loaded, listed and removed"
