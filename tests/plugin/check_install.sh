#!/usr/bin/env bash
# Installs the build into a staging folder (DESTDIR) as `cmake --install` would into the user's
# folders, checks what arrived there as hosts find it (files, lv2info, the framework's hosting),
# then uninstalls and checks that exactly what was installed is gone, the folders it made
# included. Also checks that an install from a build whose plug-ins are not built (what the demo
# script leaves) stops before it writes anything.
#
#   check_install.sh BUILD VST3_DIR LV2_DIR PRESET_DIR BIN_DIR HOST_TESTS URI SOURCE
#
# BIN_DIR is relative to the install prefix, which the check sets.
set -euo pipefail
build=$1 vst3_dir=$2 lv2_dir=$3 preset_dir=$4 bin_dir=$5 host_tests=$6 uri=$7 source=$8
prefix=/opt/vantrel-install-check
bin_dir="$prefix/$bin_dir"

fail() { echo "FAIL: $*" >&2; exit 1; }

stage=$(mktemp -d)
unbuilt=$(mktemp -d)
manifest="$build/install_manifest.txt"
folders="$build/install_folders.txt"
# A real install's notes are the user's way to uninstall it: kept aside, put back after.
saved=$(mktemp -d)
for note in "$manifest" "$folders"; do
    if [[ -f "$note" ]]; then mv "$note" "$saved/"; fi
done
restore() {
    rm -rf "$stage" "$unbuilt"
    rm -f "$manifest" "$folders"
    for note in "$saved"/*; do
        if [[ -f "$note" ]]; then mv "$note" "$build/"; fi
    done
    rm -rf "$saved"
}
trap restore EXIT

# A build of the renderer alone has no plug-ins to install: the install says what to build and
# writes nothing. (Configured only: what the demo builds beside it makes no difference here.)
cmake -S "$source" -B "$unbuilt/build" -DVANTREL_TESTS=OFF -DVANTREL_BENCHMARKS=OFF >/dev/null ||
    fail "configuring an unbuilt tree failed"
mkdir "$unbuilt/stage"
if DESTDIR="$unbuilt/stage" cmake --install "$unbuilt/build" --prefix "$prefix" \
    >"$unbuilt/install.log" 2>&1; then
    fail "an install of unbuilt plug-ins succeeded"
fi
grep -q "scripts/build.sh" "$unbuilt/install.log" ||
    { cat "$unbuilt/install.log" >&2; fail "the failed install does not say what to build"; }
written=$(find "$unbuilt/stage" -mindepth 1 | sed "s|^$unbuilt/stage||")
[[ -z "$written" ]] || fail "an install of unbuilt plug-ins wrote: $written"

# A folder that was there before, with something of the user's in it, stays as it was.
mkdir -p "$stage$vst3_dir"
echo "the user's" >"$stage$vst3_dir/keep-me"
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null ||
    fail "cmake --install failed"
# A second install over the first still leaves the uninstall the folders the first one made.
DESTDIR="$stage" cmake --install "$build" --prefix "$prefix" >/dev/null ||
    fail "a second cmake --install failed"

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
rm -f "$stage/host.log"
# Every other folder was made by the install, the roots and their parents too: none may stay.
left=$(find "$stage" -mindepth 1 | sed "s|^$stage||" | LC_ALL=C sort)
kept=$(
    folder=$vst3_dir
    {
        echo "$vst3_dir/keep-me"
        while [[ $folder != / && -n $folder ]]; do
            echo "$folder"
            folder=$(dirname "$folder")
        done
    } | LC_ALL=C sort
)
[[ "$left" == "$kept" ]] || fail "left after uninstall: $left (expected only: $kept)"
echo "install OK: $installed files installed, loaded, listed and removed"
