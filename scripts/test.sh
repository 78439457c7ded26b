#!/usr/bin/env bash
# Sets up, builds and runs every test, then runs them all again built with AddressSanitizer and
# UndefinedBehaviorSanitizer (scripts/asan.sh, in build-asan/) unless VANTREL_SKIP_ASAN=1.
# Arguments go to both ctest runs.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-"$root/build"}
jobs=${VANTREL_JOBS:-$(nproc)}

"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
[[ ${VANTREL_SKIP_ASAN:-0} == 1 ]] || "$root/scripts/asan.sh" "$@"
