#!/usr/bin/env bash
# Installs what is missing, builds, and starts the window.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
export STROVIX_BUILD_DIR=${STROVIX_BUILD_DIR:-$root/build}
build=$STROVIX_BUILD_DIR
"$root/tools/build.sh"
if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ] && [ -z "${QT_QPA_PLATFORM:-}" ]; then
  cat >&2 <<MSG
Built $build/strovix, but there is no display to show the window on (neither DISPLAY nor
WAYLAND_DISPLAY is set). Start it
  on a virtual display:   xvfb-run -a $build/strovix
                          (tools/screenshot.sh shows what it looks like there)
  on a remote display:    ssh -X this-machine, then tools/run.sh
                          or DISPLAY=host:0 $build/strovix
MSG
  exit 1
fi
# The program starts in the folder it was started from: run it from where you want to work.
exec "$build/strovix"
