#!/usr/bin/env bash
# Sets up, builds and runs every test.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-"$root/build"}
jobs=${VANTREL_JOBS:-$(nproc)}

"$root/scripts/build.sh"
ctest --test-dir "$build" --output-on-failure --parallel "$jobs" "$@"
