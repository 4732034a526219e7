#!/usr/bin/env bash
# Builds the program, starts it on a virtual X display at its own position, and writes what the
# display shows to a PNG (default build/strovix-window.png), to compare with the layout.
# Usage: tools/screenshot.sh [out.png] [folder to start in]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/strovix-window.png}")
start=$(realpath "${2:-$root}")
"$root/tools/install-deps.sh" run test
cmake --preset default -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel --target strovix strovix_screen_grab
export program="$build/strovix" grab="$build/tests/ui/strovix_screen_grab" out start
xvfb-run -a -s "-screen 0 1000x640x24" bash -c '
  cd "$start"
  "$program" & pid=$!
  sleep "${STROVIX_SHOT_DELAY:-2}"
  "$grab" "$out"; rc=$?
  kill -TERM "$pid"; wait "$pid" || true
  exit $rc'
echo "Wrote $out"
