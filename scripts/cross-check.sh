#!/usr/bin/env bash
# Builds for another platform with Debian's cross compilers and runs the result under an
# emulator, to show the code base holds there:
#
#   scripts/cross-check.sh arm64    ARM64 Linux: the core's tests and the renderer under qemu,
#                                   and the demo's material rendered here and there, compared
#   scripts/cross-check.sh windows  64-bit Windows (MinGW): the core's tests under wine
#
# Installs what it needs (the arm64 framework libraries as Debian's arm64 packages, beside the
# host's). Builds into build-arm64/ or build-windows/, the host's renderer into build/ (as
# scripts/build.sh); leaves its renders in build-arm64/renders/. Too slow for CI: the README
# gives its last figures.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
jobs=${VANTREL_JOBS:-$(nproc)}
target=${1:-}

core_tests=(vantrel_chain_tests vantrel_engine_tests vantrel_keymodel_tests)

# Runs each core test executable with the command given before it, in as many shards at once
# as there are jobs, and prints the totals.
run_core_tests() {
    local build=$1 suffix=$2
    shift 2
    local passed=0 skipped=0 failed=0
    for test in "${core_tests[@]}"; do
        echo "cross-check: running $test under $1 in $jobs shards"
        local shards=()
        for ((shard = 0; shard < jobs; ++shard)); do
            GTEST_TOTAL_SHARDS=$jobs GTEST_SHARD_INDEX=$shard \
                "$@" "$build/tests/$(dirname_of "$test")/$test$suffix" >"$build/$test.$shard.log" 2>&1 &
            shards+=($!)
        done
        for ((shard = 0; shard < jobs; ++shard)); do
            local log="$build/$test.$shard.log" p s
            if ! wait "${shards[shard]}"; then
                grep -A 20 '^\[  FAILED  \]\|Failure' "$log" | head -n 60 >&2 || tail -n 20 "$log" >&2
                echo "cross-check: $test FAILED (log: $log)" >&2
                failed=$((failed + 1))
            fi
            p=$(sed -n 's/^\[  PASSED  \] \([0-9]*\) tests\?\..*/\1/p' "$log")
            s=$(sed -n 's/^\[  SKIPPED \] \([0-9]*\) tests\?,.*/\1/p' "$log")
            passed=$((passed + ${p:-0}))
            skipped=$((skipped + ${s:-0}))
        done
    done
    echo "cross-check: $passed tests passed, $skipped skipped"
    [[ $failed == 0 ]]
}

dirname_of() {
    case $1 in
        vantrel_keymodel_tests) echo keymodel ;;
        *) echo engine ;;
    esac
}

# The largest sample difference between two float WAV files of the same length, in dBFS.
largest_difference() {
    python3 - "$1" "$2" <<'PYTHON'
import array, math, struct, sys

def samples(path):
    data = open(path, "rb").read()
    at = 12
    while at < len(data):
        chunk, size = struct.unpack_from("<4sI", data, at)
        if chunk == b"fmt ":
            kind, bits = struct.unpack_from("<H", data, at + 8)[0], struct.unpack_from("<H", data, at + 22)[0]
            if (kind, bits) not in ((3, 32), (0xFFFE, 32)):
                sys.exit(f"{path}: not 32-bit float")
        if chunk == b"data":
            values = array.array("f")
            values.frombytes(data[at + 8 : at + 8 + size])
            return values
        at += 8 + size + (size & 1)
    sys.exit(f"{path}: no samples")

a, b = samples(sys.argv[1]), samples(sys.argv[2])
if len(a) != len(b):
    sys.exit(f"lengths differ: {len(a)} and {len(b)} samples")
largest = max(abs(float(x) - float(y)) for x, y in zip(a, b))
print("-inf" if largest == 0 else f"{20 * math.log10(largest):.1f}")
PYTHON
}

case $target in
arm64)
    build=${VANTREL_ARM64_BUILD_DIR:-"$root/build-arm64"}
    if ! dpkg --print-foreign-architectures | grep -qx arm64; then
        echo "cross-check: enabling Debian's arm64 packages (dpkg --add-architecture arm64)"
        if [[ $(id -u) -eq 0 ]]; then dpkg --add-architecture arm64; else sudo -n dpkg --add-architecture arm64; fi
    fi
    "$root/scripts/setup.sh" crossbuild-essential-arm64 qemu-user python3 \
        libc6:arm64 libstdc++6:arm64 libgtest-dev:arm64 liblilv-dev:arm64 \
        libasound2-dev:arm64 libfreetype-dev:arm64 libfontconfig1-dev:arm64 libx11-dev:arm64 \
        libxrandr-dev:arm64 libxinerama-dev:arm64 libxcursor-dev:arm64 libxext-dev:arm64 \
        libxcomposite-dev:arm64 libflac-dev:arm64 libvorbis-dev:arm64 libogg-dev:arm64 \
        libjpeg-dev:arm64 libpng-dev:arm64 zlib1g-dev:arm64

    "$root/scripts/build.sh" vantrel
    host_renderer=${VANTREL_BUILD_DIR:-"$root/build"}/tools/vantrel

    # The framework's build tool is the host's (it runs here); its libraries are arm64's.
    juce_config=$(dirname "$(find /usr/lib/x86_64-linux-gnu/cmake -name JUCEConfig.cmake | head -n 1)")
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_ASSERTS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/AArch64Linux.cmake" -DJUCE_DIR="$juce_config" \
        -DVANTREL_BENCHMARKS=OFF >/dev/null
    cmake --build "$build" --parallel "$jobs" --target "${core_tests[@]}" vantrel

    qemu=(qemu-aarch64)
    run_core_tests "$build" "" "${qemu[@]}"

    # The demo's material, made once here, rendered here and under qemu with the same settings.
    renders="$build/renders"
    rm -rf "$renders"
    mkdir -p "$renders"
    "$host_renderer" demo "$renders/demo" >/dev/null
    settings=(
        "defaults|"
        "hd|--set mode=HD"
        "mid-side-hd|--set detect=2 --set mode=HD"
        "stereo-margin|--set detect=1 --set margin_on=1 --set low_lookahead=1"
        "kick-under-bass|--preset kick-under-bass"
        "mask|--preset mask-keeps-key-clear"
    )
    # All renders at once: under qemu each takes minutes.
    renderings=()
    for row in "${settings[@]}"; do
        IFS='|' read -r name options <<<"$row"
        for side in host arm64; do
            runner=("$host_renderer")
            [[ $side == arm64 ]] && runner=("${qemu[@]}" "$build/tools/vantrel")
            # shellcheck disable=SC2086 # the options are words
            "${runner[@]}" render --track "$renders/demo/track.wav" --key "$renders/demo/key.wav" \
                --out "$renders/$name-$side.wav" $options >/dev/null 2>&1 &
            renderings+=($!)
        done
    done
    for rendering in "${renderings[@]}"; do wait "$rendering"; done
    worst=-inf
    for row in "${settings[@]}"; do
        name=${row%%|*}
        difference=$(largest_difference "$renders/$name-host.wav" "$renders/$name-arm64.wav")
        echo "cross-check: $name: largest difference $difference dBFS"
        worst=$(python3 -c "import sys; a, b = (float(x) for x in sys.argv[1:]); print(max(a, b))" \
            "$worst" "$difference")
    done
    echo "cross-check: renders agree to $worst dBFS"
    python3 -c "import sys; sys.exit(float(sys.argv[1]) > -180)" "$worst" ||
        { echo "cross-check: the renders differ by more than -180 dBFS" >&2; exit 1; }
    ;;
windows)
    build=${VANTREL_WINDOWS_BUILD_DIR:-"$root/build-windows"}
    "$root/scripts/setup.sh" g++-mingw-w64-x86-64-posix wine wine64 googletest
    export WINEPREFIX="$build/wine" WINEDEBUG=-all
    mkdir -p "$build"
    [[ -d $WINEPREFIX ]] || wineboot --init >/dev/null 2>&1
    cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_ASSERTS=ON \
        -DCMAKE_TOOLCHAIN_FILE="$root/cmake/MinGW64.cmake" -DVANTREL_CORE_ONLY=ON \
        -DVANTREL_BENCHMARKS=OFF -DVANTREL_GTEST_SOURCE=/usr/src/googletest >/dev/null
    cmake --build "$build" --parallel "$jobs" --target "${core_tests[@]}"
    run_core_tests "$build" .exe wine
    ;;
*)
    echo "usage: scripts/cross-check.sh arm64|windows" >&2
    exit 2
    ;;
esac
