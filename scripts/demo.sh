#!/usr/bin/env bash
# Sets up, builds the renderer and runs it on its own demo material: out/demo/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-"$root/build"}
jobs=${VANTREL_JOBS:-$(nproc)}

"$root/scripts/setup.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVANTREL_ASSERTS=ON >/dev/null
cmake --build "$build" --parallel "$jobs" --target vantrel
"$build/tools/vantrel" demo "${1:-$root/out/demo}"
