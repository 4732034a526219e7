#!/usr/bin/env bash
# strovix-cli's patterns (-P) against the peers that have them, the sides interleaved round by
# round in one run, the files restored before every timed run: replace against
# `rg -l0 -P | xargs -0 sd` and `perl -pi -0777`, search against `rg -l -P`, over generated
# folders of small files and a real tree; a 1,000-entry table of patterns over 20,000 files;
# literal runs beside an older strovix-cli (STROVIX_PATTERNS_BEFORE); PCRE2 against RE2 on the
# same texts in memory (bench/PatternEngines.cpp).
#
#   bench/patterns.sh                       (STROVIX_BENCH_ROUNDS=5 rounds)
#   STROVIX_PATTERNS_SIZES="2000 20000"     the folders' sizes (default 2000 20000 200000)
#   STROVIX_PATTERNS_PERL_MAX=20000         the largest folder perl is timed on (it is slow)
#   STROVIX_PATTERNS_TREE=/usr/include      the real tree, copied first (default /usr/include)
#   STROVIX_PATTERNS_BEFORE=path            an older strovix-cli, timed beside ours on literals
#   STROVIX_PATTERNS_OUT=dir                the curves' tables and plots (default
#                                           bench/results/patterns)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=${STROVIX_BENCH_ROUNDS:-5}
read -r -a sizes <<<"${STROVIX_PATTERNS_SIZES:-2000 20000 200000}"
perl_max=${STROVIX_PATTERNS_PERL_MAX:-20000}
tree=${STROVIX_PATTERNS_TREE:-/usr/include}
before=${STROVIX_PATTERNS_BEFORE:-}
out=${STROVIX_PATTERNS_OUT:-$root/bench/results/patterns}
mkdir -p "$out"
: >"$out/patterns.raw"

"$root/tools/install-deps.sh" run bench
cmake --preset bench -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target strovix-cli BenchData PatternEngines >/dev/null
ours=$build/strovix-cli
data=$build/bench/BenchData
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-patterns-XXXXXX")
trap 'rm -rf "$work"' EXIT

fail() {
  echo "bench: $*" >&2
  exit 1
}
elapsed=0
timed() {
  local t0 t1
  t0=$EPOCHREALTIME
  "$@" >/dev/null 2>"$work/stderr" || { cat "$work/stderr" >&2; fail "failed: $*"; }
  t1=$EPOCHREALTIME
  elapsed=$((${t1/./} - ${t0/./}))
}
restore() {
  rm -rf "$2"
  cp -a "$1" "$2"
  sync
}
median() { printf '%s\n' "$@" | sort -n | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}'; }
seconds() { awk -v u="$1" 'BEGIN {printf "%.3f", u / 1e6}'; }
results=()
report() { # what, peer, ours, peer's, target
  local ratio verdict="" target=${5:--}
  ratio=$(awk -v a="$3" -v b="$4" 'BEGIN {printf "%.2f", a / b}')
  [ "$target" != - ] && verdict=$(awk -v r="$ratio" -v t="$target" 'BEGIN {print (r <= t) ? "met" : "MISSED"}')
  results+=("$(printf '%-34s %-22s %8s %8s %6s %6s  %s' "$1" "$2" "$(seconds "$3")" \
    "$(seconds "$4")" "$ratio" "$target" "$verdict")")
}
# Rounds of every side in turn, each from the pristine files (none: a search, which changes
# nothing); the medians in medians[].
medians=()
alternate() {
  local pristine=$1 target=$2
  shift 2
  local sides=("$@") r i
  local -a times
  for ((i = 0; i < ${#sides[@]}; ++i)); do times[i]=""; done
  for ((r = 1; r <= rounds; ++r)); do
    for ((i = 0; i < ${#sides[@]}; ++i)); do
      [ "$pristine" = none ] || restore "$pristine" "$target"
      timed "${sides[i]}"
      times[i]+=" $elapsed"
    done
  done
  medians=()
  for ((i = 0; i < ${#sides[@]}; ++i)); do
    # shellcheck disable=SC2086
    medians[i]=$(median ${times[i]})
  done
}
same_tree() { diff -r "$1" "$2" >/dev/null || fail "$3: results differ ($1 vs $2)"; }

# One folder (pristine copy at $1, worked on at $2, files named by mask $3, -R or not in $4)
# replaced and searched by each pattern.
patterns=('\bfoo\b' '[ \t]+$')
tos=('bar' '')
bench_folder() {
  local pristine=$1 dir=$2 label=$3 count=$4 recurse=$5 k
  for k in 0 1; do
    local p=${patterns[k]} t=${tos[k]}
    ours_r() { "$ours" replace -P $recurse -g '*' --from "$p" --to "$t" "$dir"; }
    rgsd_r() { rg -l0 -P "$p" "$dir" | xargs -0 -r sd "$p" "$t"; }
    perl_r() { find "$dir" -type f -print0 | xargs -0 perl -pi -0777 -e "s/$p/$t/gm"; }
    ours_s() { "$ours" search -P $recurse -g '*' -e "$p" "$dir"; }
    rg_s() { rg -l -P "$p" "$dir"; }
    restore "$pristine" "$dir"; ours_r >/dev/null; cp -a "$dir" "$work/ours"
    restore "$pristine" "$dir"; rgsd_r; same_tree "$work/ours" "$dir" "$label rg | sd"
    local sides=(ours_r rgsd_r)
    if [ "$count" -le "$perl_max" ]; then
      restore "$pristine" "$dir"; perl_r; same_tree "$work/ours" "$dir" "$label perl"
      sides+=(perl_r)
    fi
    rm -rf "$work/ours"
    alternate "$pristine" "$dir" "${sides[@]}"
    report "replace $p, $label" "rg -l0 -P | xargs sd" "${medians[0]}" "${medians[1]}" 1.0
    [ ${#sides[@]} -gt 2 ] && report "replace $p, $label" "perl -pi -0777" "${medians[0]}" "${medians[2]}" 0.5
    if [ -z "$recurse" ]; then
      local names=(ours "rg -l0 -P | xargs sd" "perl -pi -0777") j
      for ((j = 0; j < ${#sides[@]}; ++j)); do
        printf 'replace%d\t%s\t%s\t%s\n' "$k" "$count" "${names[j]}" "$(seconds "${medians[j]}")" >>"$out/patterns.raw"
      done
    fi
    restore "$pristine" "$dir"
    [ "$(ours_s | wc -l)" -eq "$(rg_s | wc -l)" ] || fail "$label: ours and rg -l -P find different counts"
    alternate none "$dir" ours_s rg_s
    report "search $p, $label" "rg -l -P" "${medians[0]}" "${medians[1]}" 1.0
    if [ -z "$recurse" ]; then
      printf 'search%d\t%s\tours\t%s\n' "$k" "$count" "$(seconds "${medians[0]}")" >>"$out/patterns.raw"
      printf 'search%d\t%s\trg -l -P\t%s\n' "$k" "$count" "$(seconds "${medians[1]}")" >>"$out/patterns.raw"
    fi
  done
}

# The curves: one table (TSV, a column per side) and one plot (PNG, log-log) for each pattern's
# replace and search over the folders' sizes.
curves() {
  local curve k columns
  for curve in replace0 replace1 search0 search1; do
    k=${curve: -1}
    awk -F'\t' -v c="$curve" '
      $1 != c { next }
      !($3 in seen) { seen[$3] = 1; sides[++n] = $3 }
      !($2 in had) { had[$2] = 1; sizes[++m] = $2 }
      { t[$2, $3] = $4 }
      END {
        printf "files"; for (i = 1; i <= n; ++i) printf "\t%s", sides[i]; print ""
        for (j = 1; j <= m; ++j) {
          printf "%s", sizes[j]
          for (i = 1; i <= n; ++i) printf "\t%s", ((sizes[j], sides[i]) in t) ? t[sizes[j], sides[i]] : "-"
          print ""
        }
      }' "$out/patterns.raw" >"$out/$curve.tsv"
    columns=$(head -1 "$out/$curve.tsv" | awk -F'\t' '{print NF}')
    [ "$columns" -gt 1 ] || continue
    # gnuplot's single-quoted strings take a backslash as it is.
    gnuplot <<EOF
set terminal pngcairo size 720,440 font "DejaVu Sans,10"
set output "$out/$curve.png"
set title 'strovix-cli ${curve%?} -P "${patterns[k]}" over files of 4 KiB'
set xlabel "files"
set ylabel "seconds (median of $rounds, whole process)"
set logscale xy
set key top left
set grid
set datafile separator "\t"
set datafile missing "-"
plot for [c=2:$columns] "$out/$curve.tsv" using 1:c with linespoints title columnheader(c)
EOF
  done
}

for n in "${sizes[@]}"; do
  mkdir -p "$work/p$n"
  "$data" lines "$work/p$n" "$n" 4096 31 10
  bench_folder "$work/p$n" "$work/d$n" "$n files of 4 KiB" "$n" ""
  echo "$n files done" >&2
  if [ "$n" = 20000 ]; then
    # PCRE2 against RE2 on these texts, in memory.
    for k in 0 1; do
      "$build/bench/PatternEngines" "$work/p$n" "${patterns[k]}" "${tos[k]}" >>"$work/engines"
    done
    # A table of 1,000 patterns, a few of which apply, each on what the ones before made.
    : >"$work/table.txt"
    for ((i = 0; i < 1000; ++i)); do
      if ((i % 100 == 0)); then
        printf '\\b(foo)(bar)?\\b=${1}_%d$2\r\n' "$i" >>"$work/table.txt"
      else
        printf '\\bw%dq(\\d+)\\b=W%d_$1\r\n' "$i" "$i" >>"$work/table.txt"
      fi
    done
    table_r() { "$ours" replace -P -g '*' -t "$work/table.txt" "$work/d$n"; }
    alternate "$work/p$n" "$work/d$n" table_r
    table_seconds=$(seconds "${medians[0]}")
    if [ -n "$before" ]; then
      # Literal runs, ours beside the older program: no slower without -P.
      lit_ours() { "$ours" replace -g '*' --from foobar --to foo-bar "$work/d$n"; }
      lit_before() { "$before" replace -g '*' --from foobar --to foo-bar "$work/d$n"; }
      alternate "$work/p$n" "$work/d$n" lit_ours lit_before
      report "literal replace, $n files" "strovix-cli before" "${medians[0]}" "${medians[1]}" 1.05
      lit_ours_s() { "$ours" search -i -g '*' -e foobar "$work/d$n"; }
      lit_before_s() { "$before" search -i -g '*' -e foobar "$work/d$n"; }
      restore "$work/p$n" "$work/d$n"
      alternate none "$work/d$n" lit_ours_s lit_before_s
      report "literal search -i, $n files" "strovix-cli before" "${medians[0]}" "${medians[1]}" 1.05
    fi
  fi
  rm -rf "$work/p$n" "$work/d$n"
done

if [ -d "$tree" ]; then
  cp -a "$tree" "$work/tree.pristine"
  # rg leaves out what looks binary and hidden files; the tree is kept to text files, none hidden.
  find "$work/tree.pristine" -name '.*' -prune -exec rm -rf {} +
  find "$work/tree.pristine" -type l -delete
  files=$(find "$work/tree.pristine" -type f | wc -l)
  bench_folder "$work/tree.pristine" "$work/tree" "$tree ($files files)" "$files" -R
  rm -rf "$work/tree.pristine" "$work/tree"
fi

curves
echo
echo "Medians of $rounds rounds, whole-process wall time in seconds; ratio = ours / peer"
printf '%-34s %-22s %8s %8s %6s %6s\n' "" peer ours peer ratio target
printf '%s\n' "${results[@]}"
[ -n "${table_seconds:-}" ] && echo "A table of 1,000 patterns over 20,000 files: $table_seconds s"
[ -f "$work/engines" ] && { echo "PCRE2 and RE2 on the 20,000 files' texts, one thread:"; cat "$work/engines"; }
echo "Curves (TSV and PNG): $out"
echo "Machine: $(nproc) CPUs, $(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), load $(cut -d' ' -f1-3 /proc/loadavg)"
