#!/usr/bin/env bash
# Installs the .deb (tools/package.sh) with apt-get, starts the installed program on a virtual
# display through its desktop entry's Exec line in a fresh home folder, as a menu does, checks
# that its window shows (a screenshot that is not blank, of the window's size) and that it works
# in the home folder, and that strovix-cli runs, then removes the package again. Needs root (or
# sudo) and the test build (tools/build.sh) for the screen grab.
# Usage: tools/install-check.sh [package.deb]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
deb=$(realpath "${1:-$(ls "${STROVIX_RELEASE_DIR:-$root/build-release}"/strovix_*.deb)}")
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
"$root/tools/install-deps.sh" run test
cmake --build "$build" --target strovix_screen_grab >/dev/null
export DEBIAN_FRONTEND=noninteractive
"${sudo[@]}" apt-get install -y -qq --no-install-recommends "$deb" >/dev/null
trap '"${sudo[@]}" apt-get remove -y -qq strovix >/dev/null' EXIT
entry=$(dpkg -L strovix | grep '^/usr/share/applications/.*\.desktop$')
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
# The field codes (%f, %U, ...) stand for files; a menu start passes none.
command=$(sed 's/ *%[a-zA-Z]//g' <<<"$exec_line")
home=$(mktemp -d)
export HOME=$home command grab="$build/tests/ui/strovix_screen_grab"
shot="$home/installed.png"
export shot
xvfb-run -a -s "-screen 0 1000x640x24" bash -c '
  cd "$HOME"
  $command & pid=$!
  sleep "${STROVIX_SHOT_DELAY:-2}"
  rc=0
  "$grab" "$shot" --expect 750 477 || rc=1
  [ "$(readlink "/proc/$pid/cwd")" = "$HOME" ] || { echo "not started in the home folder" >&2; rc=1; }
  kill -TERM "$pid"; wait "$pid" || rc=1
  exit $rc'
# The command-line program: installed beside the window with its manual page, and it runs.
dpkg -L strovix | grep -qx /usr/share/man/man1/strovix-cli.1.gz ||
  { echo "strovix-cli.1 is not in the package" >&2; exit 1; }
printf 'colour\n' >"$home/a.txt"
dry=$(/usr/bin/strovix-cli replace "$home" --from colour --to color --dry-run)
[ "$dry" = "$home/a.txt: 1 replacement"$'\n'"Total: 1 replacement in 1 file" ] ||
  { echo "the installed strovix-cli does not run: $dry" >&2; exit 1; }
cp "$shot" "$root/build-release/installed-window.png" 2>/dev/null || true
rm -rf "$home"
"${sudo[@]}" apt-get remove -y -qq strovix >/dev/null
trap - EXIT
if [ -e /usr/bin/strovix ] || [ -e /usr/bin/strovix-cli ] || dpkg -s strovix >/dev/null 2>&1; then
  echo "strovix is still installed after its removal" >&2
  exit 1
fi
echo "installed, started through $entry ($exec_line), shown, removed"
