#!/usr/bin/env bash
# Installs what building and running need (the run group of tools/debian-packages.txt), builds
# the program alone with the "release" preset into $STROVIX_RELEASE_DIR (default build-release/),
# and starts the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_RELEASE_DIR:-$root/build-release}
"$root/tools/install-deps.sh" run
cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel --target strovix
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
Built $build/strovix, but there is no display to show the window on (neither DISPLAY nor
WAYLAND_DISPLAY is set). Start it
  on a virtual display:   xvfb-run -a $build/strovix   (apt-get install xvfb xauth)
                          (tools/screenshot.sh shows what it looks like there)
  on a remote display:    ssh -X this-machine, then tools/run.sh
                          or DISPLAY=host:0 $build/strovix
MSG
  exit 1
fi
# The program starts in the folder it was started from: run it from where you want to work.
exec "$build/strovix"
