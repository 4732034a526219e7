#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test through CTest.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export STROVIX_BUILD_DIR=${STROVIX_BUILD_DIR:-$root/build}
build=$STROVIX_BUILD_DIR
"$root/tools/build.sh"
# strovix-cli's journal of the tests' runs in the build tree, not in the user's own.
export XDG_STATE_HOME=${STROVIX_TEST_STATE:-$build/test-state}
export QT_QPA_PLATFORM=${QT_QPA_PLATFORM:-offscreen}
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 600
