#!/usr/bin/env bash
# The journal's cost on 2,000, 20,000 and 200,000 files of 4 KiB, each changed: a replace with
# no journal, with the journal on the files' own file system (hard links) and with it on a tmpfs
# (/dev/shm: copies). Prints the medians of STROVIX_BENCH_ROUNDS (3) of --bench-stats' run time.
#
#   bench/journal.sh [COUNT...]
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=${STROVIX_BENCH_ROUNDS:-3}
counts=("$@")
[ ${#counts[@]} -eq 0 ] && counts=(2000 20000 200000)
cmake --preset bench -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target strovix-cli BenchData >/dev/null
ours=$build/strovix-cli
data=$build/bench/BenchData
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-journal-XXXXXX")
shm=$(mktemp -d /dev/shm/strovix-journal-XXXXXX)
trap 'rm -rf "$work" "$shm"' EXIT
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

printf '%8s %10s %10s %7s %10s %7s\n' files none links ratio copies ratio
for n in "${counts[@]}"; do
  mkdir -p "$work/p"
  "$data" files "$work/p" "$n" 4096 6 qz5jw8rt 100 exact >/dev/null
  declare -A times=([none]="" [links]="" [copies]="")
  for ((r = 1; r <= rounds; ++r)); do
    for side in none links copies; do
      rm -rf "$work/d"
      cp -a "$work/p" "$work/d"
      sync
      state=$work/state extra=()
      [ "$side" = copies ] && state=$shm
      extra=(--journal)
      [ "$side" = none ] && extra=(--no-journal)
      t=$(XDG_STATE_HOME=$state "$ours" replace "$work/d" --from qz5jw8rt --to qz5jw8rt-new \
        --bench-stats "${extra[@]}" 2>&1 >/dev/null | sed -n 's/.*run_seconds=\([0-9.]*\).*/\1/p')
      times[$side]+=" $t"
      XDG_STATE_HOME=$state "$ours" runs --forget --all
    done
  done
  # shellcheck disable=SC2086
  none=$(median ${times[none]}) links=$(median ${times[links]}) copies=$(median ${times[copies]})
  printf '%8s %10s %10s %7.3f %10s %7.3f\n' "$n" "$none" "$links" \
    "$(awk -v a="$links" -v b="$none" 'BEGIN {print a / b}')" "$copies" \
    "$(awk -v a="$copies" -v b="$none" 'BEGIN {print a / b}')"
  rm -rf "$work/p" "$work/d"
done
