#!/usr/bin/env bash
# Sets up, builds and runs every test, builds the core's tests with CMake's default generator
# (build-plain/), then runs every test again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/asan.sh, in build-asan/) unless VANTREL_SKIP_ASAN=1.
# Arguments go to both ctest runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-"$root/build"}
jobs=${VANTREL_JOBS:-$(nproc)}

"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"

# The path a user takes by hand, `cmake -S . -B build && cmake --build build`, uses CMake's
# default generator: configured in full with it, and built as far as the core and the tests
# that link the real-time counters (the full build already ran above, with Ninja).
plain=${VANTREL_PLAIN_BUILD_DIR:-"$root/build-plain"}
env -u CMAKE_GENERATOR cmake -S "$root" -B "$plain" >/dev/null
cmake --build "$plain" --parallel "$jobs" --target vantrel_engine_tests vantrel_keymodel_tests
[[ ${VANTREL_SKIP_ASAN:-0} == 1 ]] || "$root/scripts/asan.sh" "$@"
