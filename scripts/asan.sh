#!/usr/bin/env bash
# Builds everything with AddressSanitizer and UndefinedBehaviorSanitizer in build-asan/ and runs
# every test through ctest, the plug-in files loaded by the test host and the window tests on
# their display included; any report fails its test. The optimisation is that of build/, so
# that the code checked is the code shipped; the allocation-counting tests skip themselves, as
# the sanitizer owns the allocator.
#
# scripts/test.sh, and so CI, runs this after the normal tests. On CI's two cores, from an empty
# build-asan/, it takes about 31 minutes: 26 to build, 4 to test. The one cut is the audio of
# the hostile-host suite: every configuration still runs, with VANTREL_ASAN_HOSTILE_SECONDS
# (default 0.25) seconds of audio instead of the normal build's default, which alone would
# take another 7 minutes under the sanitizers and grows with the suite.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_ASAN_BUILD_DIR:-"$root/build-asan"}
jobs=${VANTREL_JOBS:-$(nproc)}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_ASSERTS=ON \
    -DVANTREL_ASAN=ON -DVANTREL_BENCHMARKS=OFF >/dev/null
cmake --build "$build" --parallel "$jobs"
export ASAN_OPTIONS="check_initialization_order=1:strict_init_order=1 ${ASAN_OPTIONS:-}"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1 ${UBSAN_OPTIONS:-}"
export VANTREL_HOSTILE_SECONDS=${VANTREL_ASAN_HOSTILE_SECONDS:-0.25}
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
