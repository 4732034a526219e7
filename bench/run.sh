#!/usr/bin/env bash
# Builds the engine in Release, makes the workloads W1-W5, checks once that strovix-cli and each
# peer leave the same result, then times them alternately and prints medians and ratios.
#
#   bench/run.sh [W1 ... W8]     (default: all; STROVIX_BENCH_ROUNDS=5 rounds)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=${STROVIX_BENCH_ROUNDS:-5}
workloads=("$@")
[ ${#workloads[@]} -eq 0 ] && workloads=(W1 W2 W3 W4 W5 W6 W7 W8)

"$root/tools/install-deps.sh" run bench
cmake --preset bench -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target strovix-cli BenchData >/dev/null
# Our side is the command-line program; --bench-stats adds its run time and peak memory.
ours=$build/strovix-cli
data=$build/bench/BenchData

# Both sides run in the same locale; C.UTF-8 is built into glibc.
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT
# strovix-cli's journal of the timed runs (on by default, as for a user) beside the files, on the
# same file system, where it keeps the old files by hard links; not in the user's own.
export XDG_STATE_HOME=$work/state

fail() {
  echo "bench: $*" >&2
  exit 1
}

# Wall time of one command in microseconds, taken around the whole process (start-up, listing
# of the files, the work, exit), so our program and the peers are measured the same way. The
# command's standard error is kept in $work/stderr.
elapsed=0
timed() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; fail "failed: $*"; }
  t1=$EPOCHREALTIME
  elapsed=$((${t1/./} - ${t0/./}))
}

# The pristine copy back in place, written out, so every timed run starts from the same files
# with a warm page cache and no dirty pages left over from the run before. Not timed.
restore() {
  rm -rf "$2"
  cp -a "$1" "$2"
  sync
}

median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
seconds() { awk -v u="$1" 'BEGIN {printf "%.4f", u / 1e6}'; }

results=()
# Appends one line of the result table: workload, peer, our median, peer median, target ("-"
# for a retired target, whose ratio is still shown; docs/performance.md says why it was retired).
report() {
  local ratio verdict target="<=$5"
  ratio=$(awk -v a="$3" -v b="$4" 'BEGIN {printf "%.3f", a / b}')
  if [ "$5" = - ]; then
    verdict=retired
    target=-
  else
    verdict=$(awk -v r="$ratio" -v t="$5" 'BEGIN {print (r <= t) ? "met" : "MISSED"}')
  fi
  results+=("$(printf '%-3s %-20s %9s %9s %7s %7s  %s' "$1" "$2" "$(seconds "$3")" \
    "$(seconds "$4")" "$ratio" "$target" "$verdict")")
}

# Runs `rounds` rounds; each round restores and times ours, then each peer in turn. Arguments:
# pristine, target, then one shell function per side (ours first). Leaves the medians in
# medians[] and the peak RSS of our runs in peak_kib.
medians=()
peak_kib=0
alternate() {
  local pristine=$1 target=$2
  shift 2
  local sides=("$@") r i
  local -a times
  for ((i = 0; i < ${#sides[@]}; ++i)); do times[i]=""; done
  peak_kib=0
  for ((r = 1; r <= rounds; ++r)); do
    for ((i = 0; i < ${#sides[@]}; ++i)); do
      restore "$pristine" "$target"
      timed "${sides[i]}"
      times[i]+=" $elapsed"
      if [ "$i" -eq 0 ]; then
        local kib
        kib=$(sed -n 's/.*peak_rss_kib=\([0-9]*\).*/\1/p' "$work/stderr")
        [ -n "$kib" ] && [ "$kib" -gt "$peak_kib" ] && peak_kib=$kib
      fi
    done
  done
  medians=()
  for ((i = 0; i < ${#sides[@]}; ++i)); do
    # shellcheck disable=SC2086
    medians[i]=$(median ${times[i]})
  done
}

same_tree() { diff -r "$1" "$2" >/dev/null || fail "$3: results differ ($1 vs $2)"; }
changed_files() { diff -rq "$1" "$2" | wc -l; }

# --- W1: 2,000 files of 16 KiB, an 8-byte pattern in 10% of them, one pair, "Match case" ---
w1() {
  local from=kv7q2zx9 to=kv7q2zx9-new
  mkdir -p "$work/w1.pristine"
  "$data" files "$work/w1.pristine" 2000 16384 1 "$from" 10 exact
  local dir=$work/w1
  ours_w1() { "$ours" replace "$dir" --from "$from" --to "$to" --match-case --bench-stats; }
  sed_w1() { sed -i "s/$from/$to/g" "$dir"/*; }
  sd_w1() { sd -s "$from" "$to" "$dir"/*; }
  restore "$work/w1.pristine" "$dir"; ours_w1 >/dev/null 2>&1; cp -a "$dir" "$work/w1.ours"
  [ "$(changed_files "$work/w1.pristine" "$work/w1.ours")" -eq 200 ] || fail "W1: not 200 files changed"
  restore "$work/w1.pristine" "$dir"; sed_w1; same_tree "$work/w1.ours" "$dir" "W1 sed"
  restore "$work/w1.pristine" "$dir"; sd_w1; same_tree "$work/w1.ours" "$dir" "W1 sd"
  rm -rf "$work/w1.ours"
  alternate "$work/w1.pristine" "$dir" ours_w1 sed_w1 sd_w1
  report W1 "sed -i" "${medians[0]}" "${medians[1]}" 0.25
  report W1 "sd -s" "${medians[0]}" "${medians[2]}" 0.25
  rm -rf "$work/w1.pristine" "$dir"
}

# --- W2: one file of 256 MiB, about a million matches, "Match case" off ---
w2() {
  local from=wq3z8pk1 to=WQ3Z-8PK1-ok size=$((256 * 1024 * 1024))
  mkdir -p "$work/w2.pristine"
  "$data" big "$work/w2.pristine/big.txt" "$size" 2 "$from" 256
  local dir=$work/w2
  ours_w2() { "$ours" replace "$dir" --from "$from" --to "$to" -i --bench-stats; }
  sd_w2() { sd -s -f i "$from" "$to" "$dir/big.txt"; }
  cat_w2() { cat "$dir/big.txt" >"$dir/copy.out"; }
  restore "$work/w2.pristine" "$dir"; ours_w2 >/dev/null 2>&1; mv "$dir/big.txt" "$work/w2.ours"
  local matches
  matches=$(grep -oi "$from" "$work/w2.pristine/big.txt" | wc -l)
  restore "$work/w2.pristine" "$dir"; sd_w2
  cmp -s "$work/w2.ours" "$dir/big.txt" || fail "W2: ours and sd differ"
  cmp -s "$work/w2.ours" "$work/w2.pristine/big.txt" && fail "W2: nothing replaced"
  rm -f "$work/w2.ours"
  alternate "$work/w2.pristine" "$dir" ours_w2 sd_w2 cat_w2
  report W2 "sd -s -f i" "${medians[0]}" "${medians[1]}" 0.5
  report W2 "cat (copy)" "${medians[0]}" "${medians[2]}" -
  local limit=$((size * 5 / 2 / 1024 + 50 * 1024))
  w2_memory="W2 peak memory of ours: $((peak_kib / 1024)) MiB (limit $((limit / 1024)) MiB:"
  w2_memory+=" 2.5 x file + 50 MiB) $([ "$peak_kib" -le "$limit" ] && echo met || echo MISSED);"
  w2_memory+=" $matches matches"
  rm -rf "$work/w2.pristine" "$dir"
}

# --- W3: a table of 200 entries over 500 files of 16 KiB, "Match case" off ---
w3() {
  mkdir -p "$work/w3.pristine"
  "$data" table "$work/w3.pristine" 500 16384 3 200 8 "$work/table.txt" "$work/table.sed"
  local dir=$work/w3
  ours_w3() { "$ours" replace "$dir" --table "$work/table.txt" -i --bench-stats; }
  sed_w3() { sed -i -f "$work/table.sed" "$dir"/*; }
  restore "$work/w3.pristine" "$dir"; ours_w3 >/dev/null 2>&1; cp -a "$dir" "$work/w3.ours"
  [ "$(changed_files "$work/w3.pristine" "$work/w3.ours")" -eq 500 ] || fail "W3: not 500 files changed"
  restore "$work/w3.pristine" "$dir"; sed_w3; same_tree "$work/w3.ours" "$dir" "W3 sed"
  rm -rf "$work/w3.ours"
  alternate "$work/w3.pristine" "$dir" ours_w3 sed_w3
  report W3 "sed -i -f" "${medians[0]}" "${medians[1]}" 0.1
  rm -rf "$work/w3.pristine" "$dir"
}

# --- W4: search 2,000 files of 16 KiB for an 8-byte needle, case ignored, in 10% of them ---
w4() {
  local needle=hx4tq9vb
  mkdir -p "$work/w4"
  "$data" files "$work/w4" 2000 16384 4 "$needle" 10 mixed
  local dir=$work/w4
  ours_w4() { "$ours" search "$dir" --text "$needle" -i --bench-stats; }
  grep_w4() { grep -Fil "$needle" "$dir"/*; }
  "$ours" search "$dir" --text "$needle" -i >"$work/w4.ours"
  # Each hit by the path it was reached by, as grep gives it.
  grep -Fil "$needle" "$dir"/* >"$work/w4.grep" || true
  [ "$(wc -l <"$work/w4.ours")" -eq 200 ] || fail "W4: not 200 hits"
  cmp -s "$work/w4.ours" "$work/w4.grep" || fail "W4: ours and grep list different files"
  # Searching changes nothing, so the files stay in place between runs.
  local -a t_ours=() t_grep=()
  for ((r = 1; r <= rounds; ++r)); do
    timed ours_w4; t_ours+=("$elapsed")
    timed grep_w4; t_grep+=("$elapsed")
  done
  report W4 "grep -Fil" "$(median "${t_ours[@]}")" "$(median "${t_grep[@]}")" 1.0
  rm -rf "$dir"
}

# --- W5: rename 10,000 files in one directory by one pair found in every name ---
w5() {
  local from=draft to=final
  mkdir -p "$work/w5.pristine"
  "$data" names "$work/w5.pristine" 10000 5 "$from"
  local dir=$work/w5
  ours_w5() { "$ours" rename "$dir" --from "$from" --to "$to" --match-case --bench-stats; }
  rename_w5() { (cd "$dir" && rename "s/\\Q$from\\E/$to/g" -- *); }
  restore "$work/w5.pristine" "$dir"; ours_w5 >/dev/null 2>&1; cp -a "$dir" "$work/w5.ours"
  [ "$(find "$work/w5.ours" -name "*_${to}_*" | wc -l)" -eq 10000 ] || fail "W5: not 10000 renamed"
  restore "$work/w5.pristine" "$dir"; rename_w5; same_tree "$work/w5.ours" "$dir" "W5 rename"
  rm -rf "$work/w5.ours"
  alternate "$work/w5.pristine" "$dir" ours_w5 rename_w5
  report W5 "rename (perl)" "${medians[0]}" "${medians[1]}" -
  rm -rf "$work/w5.pristine" "$dir"
}

# --- W6, W7: strovix-cli's --json and --diff (real runs) against its plain run, on its workers ---
# W6: 5,000 files of 4 KiB, each changed; W7: 20,000 files of 8 KiB, 5% changed (a tree where
# most files stay, as a source tree under a rename of one identifier).
shapes() {
  local name=$1 count=$2 size=$3 percent=$4 from=qz5jw8rt to=qz5jw8rt-new
  mkdir -p "$work/$name.pristine"
  "$data" files "$work/$name.pristine" "$count" "$size" 6 "$from" "$percent" exact
  local dir=$work/$name
  plain_shape() { "$ours" replace "$dir" --from "$from" --to "$to" --bench-stats; }
  json_shape() { "$ours" replace "$dir" --from "$from" --to "$to" --json --bench-stats; }
  diff_shape() { "$ours" replace "$dir" --from "$from" --to "$to" --diff --bench-stats; }
  restore "$work/$name.pristine" "$dir"; plain_shape >/dev/null 2>&1; cp -a "$dir" "$work/$name.ours"
  [ "$(changed_files "$work/$name.pristine" "$work/$name.ours")" -eq $((count * percent / 100)) ] ||
    fail "$name: not $((count * percent / 100)) files changed"
  restore "$work/$name.pristine" "$dir"; json_shape >/dev/null 2>&1; same_tree "$work/$name.ours" "$dir" "$name --json"
  restore "$work/$name.pristine" "$dir"; diff_shape >"$work/$name.diff" 2>/dev/null
  same_tree "$work/$name.ours" "$dir" "$name --diff"
  restore "$work/$name.pristine" "$dir"
  (cd "$dir" && patch -s -p0 <"$work/$name.diff" >/dev/null) || fail "$name: the diff does not apply"
  same_tree "$work/$name.ours" "$dir" "$name --diff through patch"
  rm -rf "$work/$name.ours" "$work/$name.diff"
  alternate "$work/$name.pristine" "$dir" json_shape diff_shape plain_shape
  report "$name" "plain (ours --json)" "${medians[0]}" "${medians[2]}" 1.2
  report "$name" "plain (ours --diff)" "${medians[1]}" "${medians[2]}" 1.2
  rm -rf "$work/$name.pristine" "$dir"
}
w6() { shapes W6 5000 4096 100; }
w7() { shapes W7 20000 8192 5; }

# --- W8: the journal (--journal) against --no-journal: 5,000 files of 4 KiB, each changed ---
w8() {
  local from=qz5jw8rt to=qz5jw8rt-new dir=$work/W8
  mkdir -p "$work/W8.pristine"
  "$data" files "$work/W8.pristine" 5000 4096 6 "$from" 100 exact
  journal_w8() { "$ours" replace "$dir" --from "$from" --to "$to" --journal --bench-stats; }
  bare_w8() { "$ours" replace "$dir" --from "$from" --to "$to" --no-journal --bench-stats; }
  restore "$work/W8.pristine" "$dir"; journal_w8 >/dev/null 2>&1
  "$ours" undo >/dev/null || fail "W8: undo did not put every file back"
  same_tree "$work/W8.pristine" "$dir" "W8 undo"
  alternate "$work/W8.pristine" "$dir" journal_w8 bare_w8
  report W8 "ours --no-journal" "${medians[0]}" "${medians[1]}" 1.1
  "$ours" runs --forget --all
  rm -rf "$work/W8.pristine" "$dir"
}

w2_memory=""
for w in "${workloads[@]}"; do
  case $w in
  W1) w1 ;; W2) w2 ;; W3) w3 ;; W4) w4 ;; W5) w5 ;; W6) w6 ;; W7) w7 ;; W8) w8 ;;
  *) fail "unknown workload $w (W1 to W8)" ;;
  esac
  echo "$w done" >&2
done

echo
echo "Medians of $rounds rounds, whole-process wall time in seconds; ratio = ours / peer"
printf '%-3s %-20s %9s %9s %7s %7s  %s\n' "" peer ours peer ratio target ""
printf '%s\n' "${results[@]}"
[ -n "$w2_memory" ] && echo "$w2_memory"
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1)"
