#!/usr/bin/env bash
# Configures and builds into build/ (optimised, assertions kept): everything, or the
# targets named as arguments.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-"$root/build"}
jobs=${VANTREL_JOBS:-$(nproc)}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_ASSERTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs" ${1:+--target "$@"}
