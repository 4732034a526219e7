#!/usr/bin/env bash
# Builds the window, performs the typical request in it on a virtual X display (a folder of
# sample letters picked with "Select", "colour" replaced by "color" with "Replace by table"
# unticked, "Replace!") and writes the display to a PNG (default build/strovix-request.png),
# which shows the changed files in the log. Usage: tools/screenshot-request.sh [out.png]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$build/strovix-request.png}")
"$root/tools/install-deps.sh" run test
cmake --preset default -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel --target strovix_request_shot
xvfb-run -a -s "-screen 0 1000x640x24" "$build/tests/ui/strovix_request_shot" "$out"
echo "Wrote $out"
