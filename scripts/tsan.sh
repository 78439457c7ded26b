#!/usr/bin/env bash
# Builds the processor tests with ThreadSanitizer in a build folder of their own and runs the
# test that saves and loads states while the audio thread processes. Any report fails it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_TSAN_BUILD_DIR:-"$root/build-tsan"}
jobs=${VANTREL_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_ASSERTS=ON \
    -DVANTREL_TSAN=ON -DVANTREL_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target vantrel_processor_tests
TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}" \
    "$build/tests/processor/vantrel_processor_tests" \
    --gtest_filter='StateConcurrency.*' "$@"
