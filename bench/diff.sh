#!/usr/bin/env bash
# strovix-cli's --dry-run --diff against GNU `diff -u` on the same change, side by side: wall
# time and peak memory of each whole process (/usr/bin/time), medians of a few rounds, the
# ratios against the target of 2, and a check that the hunks are byte for byte diff's.
#
#   bench/diff.sh         (STROVIX_BENCH_ROUNDS=5 rounds)
# D1: a file of 10 MiB, every 7th line changed. D2: 400,000 lines, every one changed.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=${STROVIX_BENCH_ROUNDS:-5}

"$root/tools/install-deps.sh" run bench
cmake --preset bench -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target strovix-cli >/dev/null
ours=$build/strovix-cli
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-diff-XXXXXX")
trap 'rm -rf "$work"' EXIT
# strovix-cli's journal (on by default, as for a user) on the files' own file system, not in the
# user's own state folder.
export XDG_STATE_HOME=$work/state

fail() {
  echo "bench: $*" >&2
  exit 1
}
median() { printf '%s\n' "$@" | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }

# Seconds and peak KiB of one command, its output to $work/out.
measure() {
  /usr/bin/time -f "%e %M" -o "$work/time" "$@" >"$work/out" 2>/dev/null || [ $? -eq 1 ]
  read -r seconds kib < <(tail -n 1 "$work/time")
}

results=()
# Makes the case (lines, every n-th line holds "colour"), times both sides, checks the hunks.
bench_case() {
  local name=$1 lines=$2 every=$3
  rm -rf "$work/w" "$work/new.txt"
  mkdir -p "$work/w"
  awk -v n="$lines" -v k="$every" 'BEGIN {
    for (i = 1; i <= n; ++i) {
      if (i % k == 0) printf "line %d holds the colour of the sky, %d\n", i, i * 7919 % 10007
      else printf "line %d of the filler text that stays, %d\n", i, i * 7919 % 10007
    } }' >"$work/w/f.txt"
  sed 's/colour/color/g' "$work/w/f.txt" >"$work/new.txt"
  local -a t_ours=() m_ours=() t_diff=() m_diff=()
  local r
  for ((r = 1; r <= rounds; ++r)); do
    measure "$ours" replace -n --diff --from colour --to color "$work/w/f.txt"
    t_ours+=("$seconds"); m_ours+=("$kib")
    cp "$work/out" "$work/ours.diff"
    measure diff -u "$work/w/f.txt" "$work/new.txt"
    t_diff+=("$seconds"); m_diff+=("$kib")
  done
  # Only the header lines differ: the new file's name and its time.
  cmp -s <(tail -n +3 "$work/ours.diff") <(tail -n +3 "$work/out") ||
    fail "$name: the hunks differ from diff -u's"
  (cd "$work" && cp w/f.txt p.txt && patch -s p.txt <ours.diff && cmp -s p.txt new.txt) ||
    fail "$name: patch does not give the new file"
  local size to tm td mo md
  size=$(stat -c %s "$work/w/f.txt")
  to=$(median "${t_ours[@]}"); td=$(median "${t_diff[@]}")
  mo=$(median "${m_ours[@]}"); md=$(median "${m_diff[@]}")
  # /usr/bin/time gives hundredths: a side under that counts as one.
  tm=$(awk -v a="$to" -v b="$td" 'BEGIN {a = a < .01 ? .01 : a; b = b < .01 ? .01 : b; printf "%.2f", a / b}')
  local mm
  mm=$(awk -v a="$mo" -v b="$md" 'BEGIN {printf "%.2f", a / b}')
  local verdict=met
  awk -v t="$tm" -v m="$mm" 'BEGIN {exit !(t <= 2 && m <= 2)}' || verdict=MISSED
  results+=("$(printf '%-3s %9s %7s %8s %7s %6s %8s %8s %6s  %s' "$name" "$lines" \
    "$((size / 1048576))MiB" "$to" "$td" "$tm" "$((mo / 1024))MiB" "$((md / 1024))MiB" "$mm" "$verdict")")
}

bench_case D1 $((10 * 1048576 / 45)) 7
bench_case D2 400000 1

echo "Medians of $rounds rounds; ours = strovix-cli replace -n --diff, peer = diff -u; target <= 2"
printf '%-3s %9s %7s %8s %7s %6s %8s %8s %6s\n' "" lines size ours_s diff_s ratio ours_mem diff_mem ratio
printf '%s\n' "${results[@]}"
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
