#!/usr/bin/env bash
# Runs a command on a real Wayland compositor: Weston with its headless backend (pixman, so that
# its screenshots hold what it composed), the desktop shell on a black screen without panel or
# animations, and the debug protocol on, which lets weston-screenshooter take the screen. Exits
# 77 (a skip, for CTest) where weston is not installed.
# Usage: tests/ui/WestonSession.sh command [argument...]
set -euo pipefail
command -v weston >/dev/null || { echo "weston is not installed: skipped"; exit 77; }
run=$(mktemp -d)
chmod 700 "$run"
cat >"$run/weston.ini" <<'INI'
[core]
idle-time=0
[shell]
background-color=0xff000000
panel-position=none
animation=none
close-animation=none
startup-animation=none
INI
export XDG_RUNTIME_DIR=$run
socket=strovix-$$
weston --config="$run/weston.ini" --backend=headless-backend.so --use-pixman --width=1000 \
  --height=640 --socket="$socket" --debug >"$run/weston.log" 2>&1 &
weston=$!
trap 'kill "$weston" 2>/dev/null; wait "$weston" 2>/dev/null; rm -rf "$run"' EXIT
for _ in $(seq 100); do
  [ -S "$run/$socket" ] && break
  kill -0 "$weston" 2>/dev/null || { cat "$run/weston.log" >&2; exit 1; }
  sleep 0.1
done
[ -S "$run/$socket" ] || { echo "weston did not start" >&2; cat "$run/weston.log" >&2; exit 1; }
# The desktop shell's own client draws the background: give it its first frame.
sleep 0.5
rc=0
WAYLAND_DISPLAY=$socket QT_QPA_PLATFORM=wayland "$@" || rc=$?
exit $rc
