#!/usr/bin/env bash
# Builds the Debian source package and the packages strovix and strovix-cli from a clean copy of
# the source (the files git tracks, as they are in the work tree) with `dpkg-buildpackage -us
# -uc`, in $STROVIX_PACKAGE_DIR (default build-deb/), and checks them as Debian would: the
# desktop entry with desktop-file-validate, the AppStream metainfo with appstreamcli, the source
# and both packages with `lintian --pedantic -I` (any tag that no lintian-overrides file
# explains fails), and
# that strovix-cli pulls in no Qt and no X11 on a minimal Debian system. Prints the packages'
# paths last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
out=$(realpath -m "${STROVIX_PACKAGE_DIR:-$root/build-deb}")
"$root/tools/install-deps.sh" package
version=$(dpkg-parsechangelog -l "$root/debian/changelog" -S Version)
src=$out/strovix-$version
rm -rf "$out"
mkdir -p "$src"
(cd "$root" && git ls-files -z --cached --others --exclude-standard |
  while IFS= read -r -d '' f; do [ -e "$f" ] && printf '%s\0' "$f"; done |
  tar --null -T - -cf -) | tar -xf - -C "$src"
# The build-depends, as debian/control names them.
if ! (cd "$src" && dpkg-checkbuilddeps >/dev/null 2>&1); then
  if [ "$(id -u)" -eq 0 ]; then sudo=(); else sudo=(sudo); fi
  . "$root/tools/apt-lock.sh"
  wait_for_apt_lock
  (cd "$src" && DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get "${apt_options[@]}" build-dep -y -qq \
    --no-install-recommends . >/dev/null)
fi
(cd "$src" && dpkg-buildpackage -us -uc >"$out/build.log" 2>&1) || {
  tail -n 40 "$out/build.log" >&2
  exit 1
}
arch=$(dpkg-architecture -q DEB_HOST_ARCH)
gui=$out/strovix_${version}_$arch.deb cli=$out/strovix-cli_${version}_$arch.deb
changes=$out/strovix_${version}_$arch.changes

id=$(sed -n 's/^STROVIX_APP_ID:STRING=//p' "$src"/obj-*/CMakeCache.txt)
desktop-file-validate "$src/debian/strovix/usr/share/applications/$id.desktop"
appstreamcli validate --no-net --pedantic "$src/debian/strovix/usr/share/metainfo/$id.metainfo.xml" \
  >/dev/null
lintian --pedantic -I --fail-on error,warning,info,pedantic "$changes" >"$out/lintian.log" 2>&1 || {
  cat "$out/lintian.log" >&2
  exit 1
}

# A server with the command line alone: strovix-cli's dependencies and all they depend on, as
# apt resolves them, hold nothing of Qt, X11 or the fonts (whatever this machine has installed).
closure() {
  apt-cache depends --recurse --no-recommends --no-suggests --no-conflicts --no-breaks \
    --no-replaces --no-enhances $(dpkg-deb -f "$1" Depends | tr ',' '\n' |
    sed 's/([^)]*)//; s/|.*//; s/[[:space:]]//g') | grep -v '^ ' | tr -d '<>' | sort -u
}
closure "$cli" >"$out/strovix-cli-closure.txt"
# X11's libraries are libx* (libxcb1, libxext6...); xxHash's libxxhash0 is none of them.
if grep -E 'qt|x11|xcb|^libx|font|wayland|^libgl' "$out/strovix-cli-closure.txt" |
  grep -v '^libxxhash' >&2; then
  echo "strovix-cli pulls in a package of Qt, X11 or the fonts" >&2
  exit 1
fi
closure "$gui" | grep -qx libqt6widgets6 || { echo "strovix does not depend on Qt" >&2; exit 1; }
echo "$gui"
echo "$cli"
