#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${STROVIX_BUILD_TYPE:-RelWithDebInfo} >/dev/null
cmake --build "$build" --parallel
if [ ! -x "$build/strovix" ]; then
  echo "Built the engine; the window is not part of this build yet." >&2
  exit 0
fi
exec "$build/strovix"
