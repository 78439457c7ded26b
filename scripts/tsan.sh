#!/usr/bin/env bash
# Builds the processor and editor tests with ThreadSanitizer in a build folder of their own and
# runs every case that drives the plug-in from several threads at once (*Concurrency.*): the
# audio thread against state saves and loads, host automation and the editor opening and
# closing. The editor cases get a display of their own. Any report fails it.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_TSAN_BUILD_DIR:-"$root/build-tsan"}
jobs=${VANTREL_JOBS:-$(nproc)}

cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVANTREL_ASSERTS=ON \
    -DVANTREL_TSAN=ON -DVANTREL_BENCHMARKS=OFF
cmake --build "$build" -j "$jobs" --target vantrel_processor_tests vantrel_editor_concurrency_tests
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 ${TSAN_OPTIONS:-}"
"$build/tests/processor/vantrel_processor_tests" --gtest_filter='*Concurrency.*' "$@"
xvfb-run -a "$build/tests/editor/vantrel_editor_concurrency_tests" --gtest_filter='*Concurrency.*' \
    "$@"
