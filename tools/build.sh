#!/usr/bin/env bash
# Installs what is missing, configures with the "default" preset (program, tests, benchmarks;
# warnings are errors) and builds into $STROVIX_BUILD_DIR (default build/).
# STROVIX_BUILD_TYPE overrides the preset's build type.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh" run test
args=()
[ -z "${STROVIX_BUILD_TYPE:-}" ] || args+=("-DCMAKE_BUILD_TYPE=$STROVIX_BUILD_TYPE")
cmake --preset default -S "$root" -B "$build" "${args[@]}" >/dev/null
cmake --build "$build" --parallel "$@"
