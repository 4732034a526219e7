#!/usr/bin/env bash
# Installs whichever packages of the named groups of tools/debian-packages.txt are missing
# (Debian, apt-get). Usage: tools/install-deps.sh GROUP... (run, test, fuzz, bench, package);
# with no group, every group.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
list=$here/debian-packages.txt
groups=("$@")
[ ${#groups[@]} -gt 0 ] || mapfile -t groups < <(sed -n 's/^\[\(.*\)\]$/\1/p' "$list")
wanted=()
for g in "${groups[@]}"; do
  grep -qx "\[$g\]" "$list" || { echo "No group [$g] in $list" >&2; exit 2; }
  mapfile -t -O ${#wanted[@]} wanted < <(sed -n "/^\[$g\]\$/,/^\[/{/^\[/d;s/#.*//;s/[[:space:]]//g;/./p}" "$list")
done
missing=()
for p in "${wanted[@]}"; do
  st=$(dpkg-query -W -f='${Status}' "$p" 2>/dev/null || true)
  [[ "$st" == *" installed" ]] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing missing packages: ${missing[*]}"
if [ "$(id -u)" -eq 0 ]; then sudo=(); elif command -v sudo >/dev/null; then sudo=(sudo); else
  echo "Missing packages (${missing[*]}) and neither root nor sudo: install them, then run again." >&2
  exit 1
fi
export DEBIAN_FRONTEND=noninteractive
. "$here/apt-lock.sh"
wait_for_apt_lock
"${sudo[@]}" apt-get "${apt_options[@]}" update -qq
wait_for_apt_lock
"${sudo[@]}" apt-get "${apt_options[@]}" install -y -qq --no-install-recommends "${missing[@]}"
