#!/usr/bin/env bash
# Builds the program and photographs its window on a virtual X display under a light and a
# dark desktop palette, at scale 1 and at QT_SCALE_FACTOR=2, into docs/screenshots/ (or the
# folder given): window-light.png, window-dark.png, window-light-2x.png, window-dark-2x.png.
# The dark palette is a desktop's: Breeze Dark colours in a kdeglobals file, read by Qt's own
# KDE platform theme. Usage: tools/screenshots.sh [folder]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
out=$(realpath -m "${1:-$root/docs/screenshots}")
"$root/tools/install-deps.sh" run test
cmake --preset default -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel --target strovix strovix_screen_grab
mkdir -p "$out"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
mkdir -p "$scratch/letters" "$scratch/dark"
for n in 1 2 3 4 5; do
  printf 'Dear reader,\r\nthe colour of letter %s is grey.\r\n' "$n" >"$scratch/letters/letter-$n.txt"
done
cat >"$scratch/dark/kdeglobals" <<'INI'
[Colors:Button]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:Selection]
BackgroundNormal=61,174,233
ForegroundNormal=252,252,252
[Colors:Tooltip]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
[Colors:View]
BackgroundNormal=35,38,41
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
[Colors:Window]
BackgroundNormal=49,54,59
ForegroundNormal=239,240,241
ForegroundInactive=161,169,177
INI
export program="$build/strovix" grab="$build/tests/ui/strovix_screen_grab" scratch
shoot() { # palette scale file
  local palette=$1 scale=$2 file=$3
  local w=$((1000 * scale)) h=$((640 * scale))
  xvfb-run -a -s "-screen 0 ${w}x${h}x24" env palette="$palette" scale="$scale" file="$file" bash -c '
    cd "$scratch/letters"
    if [ "$palette" = dark ]; then
      export QT_QPA_PLATFORMTHEME=kde KDE_SESSION_VERSION=5 XDG_CONFIG_HOME="$scratch/dark"
    fi
    QT_SCALE_FACTOR=$scale "$program" & pid=$!
    sleep "${STROVIX_SHOT_DELAY:-2}"
    "$grab" "$file" $((195 * scale)) $((110 * scale)) $((750 * scale)) $((477 * scale)); rc=$?
    kill -TERM "$pid"; wait "$pid" || true
    exit $rc'
  echo "Wrote $file"
}
shoot light 1 "$out/window-light.png"
shoot dark 1 "$out/window-dark.png"
shoot light 2 "$out/window-light-2x.png"
shoot dark 2 "$out/window-dark-2x.png"
