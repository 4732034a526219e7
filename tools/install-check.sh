#!/usr/bin/env bash
# Installs the packages strovix and strovix-cli (tools/package.sh) with apt-get, starts the
# installed window on a virtual display through its desktop entry's Exec line in a fresh home
# folder, as a menu does, checks that it shows (a screenshot that is not blank, of the window's
# size) and that it works in the home folder, runs the installed strovix-cli on a folder, then
# purges both packages and checks that none of their files is left. Needs root (or sudo) and the
# test build (tools/build.sh) for the screen grab.
# Usage: tools/install-check.sh [strovix.deb strovix-cli.deb]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BUILD_DIR:-$root/build}
debs=("$@")
[ ${#debs[@]} -gt 0 ] ||
  mapfile -t debs < <(ls "${STROVIX_PACKAGE_DIR:-$root/build-deb}"/strovix{,-cli}_*.deb)
for i in "${!debs[@]}"; do debs[i]=$(realpath "${debs[i]}"); done
if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
"$root/tools/install-deps.sh" run test
cmake --build "$build" --target strovix_screen_grab >/dev/null
export DEBIAN_FRONTEND=noninteractive
. "$root/tools/apt-lock.sh"
wait_for_apt_lock
"${sudo[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${debs[@]}" >/dev/null
trap '"${sudo[@]}" apt-get "${apt_options[@]}" purge -y -qq strovix strovix-cli >/dev/null' EXIT
# What the packages put in place, to find none of it after the purge.
files=$(dpkg -L strovix strovix-cli | sort -u)
entry=$(dpkg -L strovix | grep '^/usr/share/applications/.*\.desktop$')
exec_line=$(sed -n 's/^Exec=//p' "$entry" | head -n 1)
# The field codes (%f, %U, ...) stand for files; a menu start passes none.
command=$(sed 's/ *%[a-zA-Z]//g' <<<"$exec_line")
home=$(mktemp -d)
wmclass=$(sed -n 's/^StartupWMClass=//p' "$entry" | head -n 1)
export HOME=$home command wmclass grab="$build/tests/ui/strovix_screen_grab"
shot="$home/installed.png"
export shot
# A display number of its own: xvfb-run -a picks the first free one racily, and beside another
# virtual display starting at the same moment both can land on one server.
display=$((100 + $$ % 800))
# As a desktop session starts it: on the X display, whatever platform the caller's shell chose.
unset QT_QPA_PLATFORM WAYLAND_DISPLAY
xvfb-run -n "$display" -s "-screen 0 1000x640x24" bash -c '
  cd "$HOME"
  $command & pid=$!
  # However long a loaded machine takes to show the window: until it shows, a minute at most.
  rc=1
  for _ in $(seq 60); do
    if "$grab" "$shot" --expect 750 477 >/dev/null; then rc=0; break; fi
    sleep 1
  done
  [ $rc -eq 0 ] || "$grab" "$shot" --expect 750 477
  [ "$(readlink "/proc/$pid/cwd")" = "$HOME" ] || { echo "not started in the home folder" >&2; rc=1; }
  # Shells that match windows to entries by class need the entry to name the window'"'"'s class.
  window=$(timeout 60 xdotool search --sync --onlyvisible --pid "$pid" | head -n 1)
  class=$(xprop -id "$window" WM_CLASS |
    sed -n "s/.*= \"\([^\"]*\)\", \"\([^\"]*\)\"/\2/p")
  [ -n "$class" ] && [ "$class" = "$wmclass" ] ||
    { echo "the window'"'"'s class \"$class\" is not the entry'"'"'s StartupWMClass \"$wmclass\"" >&2; rc=1; }
  kill -TERM "$pid"; wait "$pid" || rc=1
  exit $rc'
# The command line, from its own package, with its manual page, on a folder.
dpkg -L strovix-cli | grep -qx /usr/share/man/man1/strovix-cli.1.gz ||
  { echo "strovix-cli.1 is not in the package" >&2; exit 1; }
printf 'colour\n' >"$home/a.txt"
printf 'the colour of colour\n' >"$home/b.txt"
dry=$(/usr/bin/strovix-cli replace "$home" --from colour --to color --dry-run)
[ "$dry" = "$home/a.txt: 1 replacement"$'\n'"$home/b.txt: 2 replacements"$'\n'"Total: 3 replacements in 2 files" ] ||
  { echo "the installed strovix-cli does not run: $dry" >&2; exit 1; }
/usr/bin/strovix-cli replace "$home" --from colour --to color >/dev/null
[ "$(cat "$home/a.txt" "$home/b.txt")" = $'color\nthe color of color' ] ||
  { echo "the installed strovix-cli did not replace" >&2; exit 1; }
mkdir -p "$root/build-deb"
cp "$shot" "$root/build-deb/installed-window.png" 2>/dev/null || true
rm -rf "$home"
"${sudo[@]}" apt-get "${apt_options[@]}" purge -y -qq strovix strovix-cli >/dev/null
trap - EXIT
if dpkg -s strovix >/dev/null 2>&1 || dpkg -s strovix-cli >/dev/null 2>&1; then
  echo "strovix is still installed after its removal" >&2
  exit 1
fi
# Directories that other packages share (/usr/share/icons/hicolor, ...) may stay.
left=$(while IFS= read -r f; do [ -e "$f" ] && [ ! -d "$f" ] && echo "$f"; done <<<"$files" || true)
[ -z "$left" ] || { echo "left after the purge: $left" >&2; exit 1; }
echo "installed, started through $entry ($exec_line), shown; strovix-cli ran; purged, nothing left"
