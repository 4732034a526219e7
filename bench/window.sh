#!/usr/bin/env bash
# Builds and runs the window benchmark offscreen: a 50,000-file folder (or the count given)
# shown in the window, its re-read against `ls -1 | sort`, "Replace!" against the headless run,
# and the cost per line of Log, Found, the progress bar and the file list.
# Usage: bench/window.sh [files] [--find]   Exit code 1 when a ratio misses its target; with
# --find only "Find" against strovix-cli, in more rounds.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
"$root/tools/install-deps.sh" run test
cmake --preset default -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel --target WindowBench
QT_QPA_PLATFORM=offscreen "$build/bench/WindowBench" "$@"
