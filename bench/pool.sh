#!/usr/bin/env bash
# The runs' read-ahead workers against the run's thread alone: a content run and a search over
# 20,000 files of 4 to 16 KiB, 10% of them holding the needle, with 1, 2, 4, 8 and all the
# workers the machine has, beside the one-thread floor of the same work where bench/ has it and
# beside `rg` for the search. Every side is timed whole-process, side after side in every round,
# the files restored (content run) before every timed run; medians are printed.
#
#   bench/pool.sh                   STROVIX_BENCH_ROUNDS=5 rounds
#   STROVIX_POOL_CORES=0,1 bench/pool.sh   the same on two cores only (taskset)
#   STROVIX_POOL_FLOOR=path            the one-thread floor program, where bench/ has none
#   STROVIX_POOL_FILES=200000 bench/pool.sh   another number of files
#   STROVIX_POOL_RUNS=search bench/pool.sh    the search sides only (content, search: both), so
#                                      that many files are not copied again before every round
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=${STROVIX_BENCH_ROUNDS:-5}
count=${STROVIX_POOL_FILES:-20000}
cores=${STROVIX_POOL_CORES:-}
runs=${STROVIX_POOL_RUNS:-content,search}
case ",$runs," in
*,content,* | *,search,*) ;;
*)
  echo "pool: STROVIX_POOL_RUNS takes content, search or both (content,search)" >&2
  exit 2
  ;;
esac
wanted() { [[ ",$runs," == *",$1,"* ]]; }

"$root/tools/install-deps.sh" run bench
cmake --preset bench -S "$root" -B "$build" >/dev/null
targets=(strovix-cli BenchData)
floor=${STROVIX_POOL_FLOOR:-}
if [ -z "$floor" ] && [ -f "$root/bench/FloorRewrite.c" ]; then
  targets+=(FloorRewrite)
  floor=$build/bench/FloorRewrite
fi
cmake --build "$build" --target "${targets[@]}" >/dev/null
ours=$build/strovix-cli
data=$build/bench/BenchData
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-pool-XXXXXX")
trap 'rm -rf "$work"' EXIT
# strovix-cli's journal (on by default, as for a user) on the files' own file system, not in the
# user's own state folder.
export XDG_STATE_HOME=$work/state
pin=()
[ -n "$cores" ] && pin=(taskset -c "$cores")

# A quarter of the files at each of 4, 8, 12 and 16 KiB, all in one folder.
needle=kv7q2zx9
mkdir "$work/pristine"
for k in 4 8 12 16; do
  mkdir "$work/k$k"
  "$data" files "$work/k$k" $((count / 4)) $((k * 1024)) "$k" "$needle" 10 exact
  (cd "$work/k$k" && perl -e 'for (glob "*") { rename $_, "../pristine/k'"$k"'-$_" or die }')
done
set_dir=$work/set

restore() {
  rm -rf "$set_dir"
  cp -a "$work/pristine" "$set_dir"
  sync
}

elapsed=0
timed() {
  local t0 t1
  t0=$EPOCHREALTIME
  "${pin[@]}" "$@" >/dev/null 2>"$work/stderr" || {
    cat "$work/stderr" >&2
    exit 1
  }
  t1=$EPOCHREALTIME
  elapsed=$((${t1/./} - ${t0/./}))
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {printf "%.4f", v[int((NR+1)/2)] / 1e6}'; }

all=$("${pin[@]}" nproc)
threads=(1 2 4 8)
[ "$all" -gt 8 ] && threads+=("$all")

# Each side: a label and a command; the content sides get the files restored first.
declare -a labels commands kinds
side() {
  labels+=("$1")
  kinds+=("$2")
  commands+=("$3")
}
if wanted content; then
  for t in "${threads[@]}"; do
    side "content, $t worker(s)" content "env STROVIX_THREADS=$t '$ours' replace '$set_dir' --from $needle --to $needle-new --match-case"
  done
  side "content, default" content "'$ours' replace '$set_dir' --from $needle --to $needle-new --match-case"
  [ -n "$floor" ] && side "content, one-thread floor" content "'$floor' '$set_dir' $needle $needle-new"
fi
if wanted search; then
  for t in "${threads[@]}"; do
    side "search, $t worker(s)" search "env STROVIX_THREADS=$t '$ours' search '$set_dir' --text $needle -i"
  done
  side "search, default" search "'$ours' search '$set_dir' --text $needle -i"
  if command -v rg >/dev/null; then
    side "search, rg -il (its threads)" search "rg -F -i -l --no-ignore --hidden -- $needle '$set_dir'"
    side "search, rg -j1 -il" search "rg -j1 -F -i -l --no-ignore --hidden -- $needle '$set_dir'"
  fi
fi

if wanted content; then
  # Once: the workers leave the very files the run's thread alone leaves.
  restore
  STROVIX_THREADS=1 "$ours" replace "$set_dir" --from $needle --to $needle-new --match-case >/dev/null
  mv "$set_dir" "$work/alone"
  restore
  "$ours" replace "$set_dir" --from $needle --to $needle-new --match-case >/dev/null
  diff -r "$work/alone" "$set_dir" >/dev/null || {
    echo "pool: the workers' run left other files than the run alone" >&2
    exit 1
  }
  rm -rf "$work/alone"
fi

declare -a times
for ((i = 0; i < ${#labels[@]}; ++i)); do times[i]=""; done
restore
for ((r = 1; r <= rounds; ++r)); do
  for ((i = 0; i < ${#labels[@]}; ++i)); do
    [ "${kinds[i]}" = content ] && restore
    # rg exits 1 when nothing is found; every side here finds something.
    timed bash -c "${commands[i]}"
    times[i]+=" $elapsed"
  done
done

echo "Machine: $all CPUs usable${cores:+ (taskset -c $cores)}, $(nproc --all) in all; $count files, $rounds rounds"
for ((i = 0; i < ${#labels[@]}; ++i)); do
  # shellcheck disable=SC2086
  printf '%-32s %8s s\n' "${labels[i]}" "$(median ${times[i]})"
done
