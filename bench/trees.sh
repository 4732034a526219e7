#!/usr/bin/env bash
# Makes the trees of the curves' tree runs in a scratch folder, each once: copies of the real
# trees of this machine's Debian packages (the system's own files are never searched or changed
# by the curves, and a copy stays as it was made for every later run) and the synthetic trees.
#
#   bench/trees.sh [tree ...]     trees: doc include docinclude linux t200k t1m (default: all)
#   STROVIX_TREES_DIR=dir         the scratch folder (default ${TMPDIR:-/tmp}/strovix-trees);
#                                 it must lie outside any git work tree, or the ignore files of
#                                 the tree around it would apply to the walks
#   STROVIX_TREES_NEEDLE=word     the needle put in 10% of the synthetic trees' files
#
#   doc         /usr/share/doc
#   include     /usr/include
#   docinclude  both, as doc/ and include/ of one tree
#   linux       the Linux 6.1 source: /usr/src/linux-source-6.1.tar.xz (package linux-source-6.1)
#               unpacked
#   t200k       200 folders of 1,000 files of 4 KiB (BenchData files, one seed a folder)
#   t1m         1,000,000 files of 1 KiB: 10 folders of 100 folders of 1,000 files
#
# A tree is made as NAME.part and renamed to NAME when whole, so that an interrupted make is
# made again; a tree that is there is kept (remove it to make it anew). NAME.info beside it
# says what it holds: files, folders, bytes, where it came from, and a digest of its list of
# paths and sizes, by which two machines or two runs can tell that they timed the same tree.
# Prints the path of each tree.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
dir=${STROVIX_TREES_DIR:-${TMPDIR:-/tmp}/strovix-trees}
needle=${STROVIX_TREES_NEEDLE:-hx4tq9vb}
trees=("$@")
[ ${#trees[@]} -eq 0 ] && trees=(doc include docinclude linux t200k t1m)

fail() {
  echo "trees: $*" >&2
  exit 1
}
for t in "${trees[@]}"; do
  case $t in
  doc | include | docinclude | linux | t200k | t1m) ;;
  *) fail "unknown tree $t (doc include docinclude linux t200k t1m)" ;;
  esac
done
mkdir -p "$dir"
dir=$(cd "$dir" && pwd)
if git -C "$dir" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  fail "$dir is inside a git work tree; set STROVIX_TREES_DIR to a folder outside one"
fi

data=$build/bench/BenchData
need_data() {
  [ -x "$data" ] && return 0
  cmake --preset bench -S "$root" -B "$build" >/dev/null
  cmake --build "$build" --target BenchData >/dev/null
}

# What a package's files are at: its name and version, for the info file.
package_of() { dpkg-query -W -f='${Package} ${Version}' "$1" 2>/dev/null || echo "$1 (not installed)"; }

# Folders of synthetic files under $1, their paths relative to it read one a line from standard
# input: $2 files of $3 bytes in each, the needle in 10%, each folder its own seed.
synthetic() {
  local top=$1 count=$2 size=$3 seed=0 sub
  need_data
  while read -r sub; do
    mkdir -p "$top/$sub"
    "$data" files "$top/$sub" "$count" "$size" $((++seed)) "$needle" 10 exact
  done
}

make_tree() {
  local t=$1 part=$dir/$1.part source
  rm -rf "$part"
  mkdir "$part"
  case $t in
  doc)
    cp -a /usr/share/doc/. "$part/"
    source="copy of /usr/share/doc ($(dpkg-query -W -f='${Status}\n' | grep -c ' installed$') packages installed)"
    ;;
  include)
    cp -a /usr/include/. "$part/"
    source="copy of /usr/include ($(dpkg-query -W -f='${Status}\n' | grep -c ' installed$') packages installed)"
    ;;
  docinclude)
    cp -a /usr/share/doc "$part/doc"
    cp -a /usr/include "$part/include"
    source="copies of /usr/share/doc and /usr/include"
    ;;
  linux)
    local tarball=/usr/src/linux-source-6.1.tar.xz
    [ -f "$tarball" ] || fail "no $tarball: tools/install-deps.sh bench installs linux-source-6.1"
    tar -xf "$tarball" -C "$part" --strip-components=1
    source="$(package_of linux-source-6.1), $tarball unpacked"
    ;;
  t200k)
    seq -f 'd%03g' 0 199 | synthetic "$part" 1000 4096
    source="BenchData files: 200 folders of 1,000 files of 4 KiB, \"$needle\" in 10%"
    ;;
  t1m)
    local a b
    for a in $(seq 0 9); do for b in $(seq 0 99); do printf 'd%d/d%02d\n' "$a" "$b"; done; done |
      synthetic "$part" 1000 1024
    source="BenchData files: 10 x 100 folders of 1,000 files of 1 KiB, \"$needle\" in 10%"
    ;;
  esac
  local files folders bytes digest extra=
  case $t in t200k | t1m) extra="needle\t$needle\n" ;; esac
  files=$(find "$part" -type f | wc -l)
  folders=$(find "$part" -type d | wc -l)
  bytes=$(find "$part" -type f -printf '%s\n' | awk '{s += $1} END {printf "%d", s}')
  digest=$(cd "$part" && find . -printf '%y %s %p\n' | LC_ALL=C sort | sha256sum | cut -c1-16)
  printf "tree\t%s\nfiles\t%s\nfolders\t%s\nbytes\t%s\nlist digest\t%s\nsource\t%s\n${extra}made\t%s\n" \
    "$t" "$files" "$folders" "$bytes" "$digest" "$source" "$(date -u +%FT%TZ)" >"$dir/$t.info"
  mv "$part" "$dir/$t"
}

for t in "${trees[@]}"; do
  if [ ! -d "$dir/$t" ] || [ ! -f "$dir/$t.info" ]; then
    echo "trees: making $t" >&2
    rm -rf "${dir:?}/$t"
    make_tree "$t"
  fi
  echo "$dir/$t"
done
