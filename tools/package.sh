#!/usr/bin/env bash
# Builds the program with the "release" preset into $STROVIX_RELEASE_DIR (default
# build-release/), makes the .deb with CPack and checks it as Debian would: the desktop entry
# with desktop-file-validate, the AppStream metainfo with appstreamcli, the package with
# lintian (no errors allowed). Prints the package's path last.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_RELEASE_DIR:-$root/build-release}
"$root/tools/install-deps.sh" run package
cmake --preset release -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel
(cd "$build" && cpack -G DEB >/dev/null)
id=$(sed -n 's/^STROVIX_APP_ID:STRING=//p' "$build/CMakeCache.txt")
desktop-file-validate "$root/data/strovix.desktop"
appstreamcli validate --no-net --pedantic "$build/data/$id.metainfo.xml" >/dev/null
deb=$(ls "$build"/strovix_*.deb)
lintian --fail-on error "$deb" 2>/dev/null || {
  lintian "$deb" >&2 || true
  exit 1
}
echo "$deb"
