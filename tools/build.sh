#!/usr/bin/env bash
# Installs what is missing, configures and builds into $STROVIX_BUILD_DIR (default build/).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${STROVIX_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --parallel
