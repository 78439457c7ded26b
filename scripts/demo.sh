#!/usr/bin/env bash
# Sets up, builds the renderer and runs it on its own demo material: out/demo/.
set -euo pipefail
root=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
build=${VANTREL_BUILD_DIR:-"$root/build"}

"$root/scripts/build.sh" vantrel
"$build/tools/vantrel" demo "${1:-$root/out/demo}"
