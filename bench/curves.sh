#!/usr/bin/env bash
# The scale curves: each run of ours over a growing workload against the peers and against the
# floor of the same work (small C programs in bench/), timed whole-process by hyperfine, with
# warm-up, the sides interleaved round by round, and the files restored before every timed run.
# Writes one table (TSV and markdown) and one plot (PNG, gnuplot) per curve.
#
#   bench/curves.sh [curve ...]      curves: files big table apply applyfiles million search
#                                    rename window patterns tree (tree is tree-search and
#                                    tree-replace, each of which runs alone too)
#                                    (default: all)
#   STROVIX_CURVES_SET=quick         the reduced sizes (default: full; smoke: one small point)
#   STROVIX_CURVES_ROUNDS=5          timed rounds per point (median taken; quick: 3)
#   STROVIX_CURVES_OUT=dir           where the tables and plots go (default bench/results/<set>)
#   STROVIX_CURVES_WINDOW_BUILD=dir  the build with the window that bench/window.sh uses
#   STROVIX_CURVES_OURS="cmd"        our side (default build-bench/strovix-cli); it takes
#                                    replace|rename|search DIR ... as strovix-cli does
#   STROVIX_CURVES_BEFORE="cmd"      an older strovix-cli, timed beside ours as "before" (optional)
#   STROVIX_CURVES_TREES="doc linux" the trees of the tree curves (bench/trees.sh names them;
#                                    default: all of the set's)
#   STROVIX_TREES_DIR=dir            where bench/trees.sh keeps the trees between runs
#   STROVIX_CURVES_TREE_CORES=0,1    the two cores the tree curves' pinned sides run on
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
set_name=${STROVIX_CURVES_SET:-full}
out=${STROVIX_CURVES_OUT:-$root/bench/results/$set_name}
curves=("$@")
[ ${#curves[@]} -eq 0 ] && curves=(files big table apply applyfiles million search rename window patterns
  tree)

case $set_name in
full)
  rounds=${STROVIX_CURVES_ROUNDS:-5}
  files_sizes=(200 2000 20000 200000)
  big_mib=(16 128 1024 1945)
  table_entries=(10 200 2000 20000)
  apply_entries=(10 200 1666 2000 20000)
  search_sizes=(2000 20000 200000)
  rename_sizes=(1000 10000 100000)
  window_sizes=(10000 100000)
  pattern_sizes=(2000 20000 200000)
  tree_names=(doc include docinclude linux t200k t1m)
  ;;
quick)
  rounds=${STROVIX_CURVES_ROUNDS:-3}
  files_sizes=(200 2000 20000)
  big_mib=(16 64 256)
  table_entries=(10 200 2000 20000)
  apply_entries=(10 200 2000 20000)
  search_sizes=(2000 20000)
  rename_sizes=(1000 10000)
  window_sizes=(10000)
  pattern_sizes=(2000 20000)
  tree_names=(doc include docinclude linux t200k)
  ;;
smoke)
  # One small point per curve: shows that the script and every side work.
  rounds=${STROVIX_CURVES_ROUNDS:-1}
  files_sizes=(200)
  big_mib=(16)
  table_entries=(10 300)
  apply_entries=(10 300)
  search_sizes=(2000)
  rename_sizes=(1000)
  window_sizes=(2000)
  pattern_sizes=(2000)
  tree_names=(include)
  ;;
*)
  echo "curves: STROVIX_CURVES_SET is full, quick or smoke" >&2
  exit 2
  ;;
esac
# Peers that take minutes at the large sizes are timed up to these sizes only.
sed_files_max=${STROVIX_CURVES_SED_FILES_MAX:-20000}
sed_entries_max=${STROVIX_CURVES_SED_ENTRIES_MAX:-$([ "$set_name" = full ] && echo 2000 || echo 200)}
perl_files_entries_max=${STROVIX_CURVES_PERL_FILES_ENTRIES_MAX:-2000}
perl_patterns_max=${STROVIX_CURVES_PERL_PATTERNS_MAX:-20000}
[ -n "${STROVIX_CURVES_TREES:-}" ] && read -r -a tree_names <<<"$STROVIX_CURVES_TREES"
tree_cores=${STROVIX_CURVES_TREE_CORES:-0,1}

"$root/tools/install-deps.sh" run bench
cmake --preset bench -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target strovix-cli BenchData FloorRewrite FloorRename FloorBig >/dev/null
ours=${STROVIX_CURVES_OURS:-$build/strovix-cli}
before=${STROVIX_CURVES_BEFORE:-}
data=$build/bench/BenchData
floor=$build/bench

export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-curves-XXXXXX")
trap 'rm -rf "$work"' EXIT
# strovix-cli's journal (on by default, as for a user) on the files' own file system, not in the
# user's own state folder.
export XDG_STATE_HOME=$work/state
mkdir -p "$out"

fail() {
  echo "curves: $*" >&2
  exit 1
}

# Times one point of a curve. Arguments: curve, size, the prepare command (run before every
# run, not timed; empty for none), then pairs of side name and command. Each round runs every
# side once, in turn (round 0 is the warm-up, not kept); the median of the rounds is appended to
# $out/<curve>.raw as "size side seconds".
point() {
  local curve=$1 size=$2 prepare=$3
  shift 3
  local -a names=() cmds=()
  while [ $# -gt 0 ]; do
    # hyperfine's CSV quotes a name that holds a comma, which the reading below does not undo.
    [[ $1 != *,* ]] || fail "$curve: the side name \"$1\" holds a comma"
    names+=("$1")
    cmds+=("$2")
    # The older driver runs what ours runs.
    if [ "$1" = ours ] && [ -n "$before" ]; then
      names+=(before)
      cmds+=("${2/"'$ours'"/"'$before'"}")
    fi
    shift 2
  done
  local r i csv=$work/round.csv
  local -a times
  for ((i = 0; i < ${#names[@]}; ++i)); do times[i]=""; done
  for ((r = 0; r <= rounds; ++r)); do
    local -a args=(--shell=bash --runs 1 --style none --export-csv "$csv")
    [ -n "$prepare" ] && args+=(--prepare "$prepare")
    for ((i = 0; i < ${#names[@]}; ++i)); do args+=(-n "${names[i]}" "${cmds[i]}"); done
    hyperfine "${args[@]}" >/dev/null 2>"$work/hyperfine.err" ||
      { cat "$work/hyperfine.err" >&2; fail "$curve at $size: a side failed"; }
    [ "$r" -eq 0 ] && continue
    # CSV: command,mean,stddev,median,user,system,min,max; one run, so mean is the time.
    for ((i = 0; i < ${#names[@]}; ++i)); do
      times[i]+=" $(awk -F, -v n=$((i + 2)) 'NR == n {print $2}' "$csv")"
    done
  done
  for ((i = 0; i < ${#names[@]}; ++i)); do
    # shellcheck disable=SC2086
    printf '%s\t%s\t%s\n' "$size" "${names[i]}" \
      "$(printf '%s\n' ${times[i]} | sort -g | awk '{v[NR]=$1} END {print v[int((NR+1)/2)]}')" \
      >>"$out/$curve.raw"
  done
  echo "$curve $size done" >&2
}

# The restore before a timed run: the pristine copy back in place and written out, so every run
# starts from the same bytes with a warm page cache and no dirty pages of the run before.
restore_cmd() { echo "rm -rf '$2' && cp -a '$1' '$2' && sync"; }

same_tree() { diff -r "$1" "$2" >/dev/null || fail "$3: results differ"; }

# Checks once per point that a side leaves the files as ours does.
check_side() {
  local pristine=$1 dir=$2 reference=$3 what=$4 cmd=$5
  eval "$(restore_cmd "$pristine" "$dir")"
  bash -c "$cmd" >/dev/null 2>&1 || fail "$what failed"
  same_tree "$reference" "$dir" "$what"
}

# Turns $out/<curve>.raw into <curve>.tsv (a column per side) and <curve>.md (with the ratios,
# given as "side/base"). Arguments: curve, title, the first column's name, then the ratios.
tables() {
  local curve=$1 title=$2 first=$3
  shift 3
  local IFS=';'
  local ratios="$*"
  unset IFS
  [ -n "$before" ] && ratios+=";ours/before"
  local raw=$out/$curve.raw tsv=$out/$curve.tsv md=$out/$curve.md
  awk -F'\t' -v first="$first" '
    !($2 in seen) { seen[$2] = 1; sides[++n] = $2 }
    !($1 in had) { had[$1] = 1; sizes[++m] = $1 }
    { t[$1, $2] = $3 }
    END {
      printf "%s", first; for (i = 1; i <= n; ++i) printf "\t%s", sides[i]; print ""
      for (j = 1; j <= m; ++j) {
        printf "%s", sizes[j]
        for (i = 1; i <= n; ++i) printf "\t%s", ((sizes[j], sides[i]) in t) ? t[sizes[j], sides[i]] : "-"
        print ""
      }
    }' "$raw" >"$tsv"
  {
    echo "### $title"
    echo
    awk -F'\t' -v ratios="$ratios" '
      function md(s) { gsub(/\|/, "\\|", s); return s }
      NR == 1 {
        nr = split(ratios, rs, ";")
        for (i = 1; i <= NF; ++i) col[$i] = i
        printf "| %s |", $1; for (i = 2; i <= NF; ++i) printf " %s (s) |", md($i)
        for (k = 1; k <= nr; ++k) printf " %s |", md(rs[k]); print ""
        printf "|---:|"; for (i = 2; i <= NF + nr; ++i) printf "---:|"; print ""
        next
      }
      {
        printf "| %s |", $1; for (i = 2; i <= NF; ++i) printf " %s |", ($i == "-") ? "-" : sprintf("%.3f", $i)
        for (k = 1; k <= nr; ++k) {
          split(rs[k], ab, "/")
          if (!(ab[1] in col) || !(ab[2] in col)) { printf " - |"; continue }
          a = $(col[ab[1]]); b = $(col[ab[2]])
          printf " %s |", (a == "-" || b == "-" || b == 0) ? "-" : sprintf("%.2f", a / b)
        }
        print ""
      }' "$tsv"
    echo
  } >"$md"
}

# Draws <curve>.tsv into <curve>.png, a line per side. Arguments: curve, title, size of the
# picture, what each point is drawn from (gnuplot's "using", column c the side's), and the
# settings of its axes.
plot() {
  local curve=$1 title=$2 size=$3 using=$4 axes=$5 columns
  columns=$(head -1 "$out/$curve.tsv" | awk -F'\t' '{print NF}')
  # gnuplot's single-quoted strings double their quotes.
  local quoted=${title//\'/\'\'}
  gnuplot <<EOF
set terminal pngcairo size $size font "DejaVu Sans,10"
set output "$out/$curve.png"
set title '$quoted'
set ylabel "seconds (median of $rounds, whole process)"
$axes
set key top left
set grid
set datafile separator "\t"
set datafile missing "-"
plot for [c=2:$columns] "$out/$curve.tsv" using $using with linespoints title columnheader(c)
EOF
}

# Turns $out/<curve>.raw into <curve>.tsv, <curve>.md and <curve>.png (log-log over the sizes).
# Arguments: curve, title, x-axis label, then the ratio columns as "side/base" (shown in md).
finish() {
  local curve=$1 title=$2 xlabel=$3
  shift 3
  [ -s "$out/$curve.raw" ] || return 0
  tables "$curve" "$title" size "$@"
  plot "$curve" "$title" 720,440 1:c "set xlabel \"$xlabel\"
set logscale xy
set offsets graph 0.05, graph 0.05, 0, 0"
  cat "$out/$curve.md"
}

# --- files: a content run, one pair, "Match case", over files of 16 KiB, 10% holding it ---
curve_files() {
  local from=kv7q2zx9 to=kv7q2zx9-new n
  rm -f "$out/files.raw"
  for n in "${files_sizes[@]}"; do
    local p=$work/files.pristine d=$work/files
    mkdir -p "$p"
    "$data" files "$p" "$n" 16384 1 "$from" 10 exact
    eval "$(restore_cmd "$p" "$d")"
    "$ours" replace "$d" --from "$from" --to "$to" --match-case >/dev/null 2>&1
    cp -a "$d" "$work/files.ours"
    local s_floor="'$floor/FloorRewrite' '$d' '$from' '$to'"
    local s_sd="find '$d' -type f -print0 | xargs -0 sd -s '$from' '$to'"
    local s_rgsd="rg -l0 -F '$from' '$d' | xargs -0 -r sd -s '$from' '$to'"
    local s_sed="find '$d' -type f -print0 | xargs -0 sed -i 's/$from/$to/g'"
    check_side "$p" "$d" "$work/files.ours" "files floor" "$s_floor"
    check_side "$p" "$d" "$work/files.ours" "files rg -l | sd" "$s_rgsd"
    local -a sides=(ours "'$ours' replace '$d' --from '$from' --to '$to' --match-case"
      floor "$s_floor" "rg -l | sd" "$s_rgsd" "sd -s" "$s_sd")
    [ "$n" -le "$sed_files_max" ] && sides+=("sed -i" "$s_sed")
    point files "$n" "$(restore_cmd "$p" "$d")" "${sides[@]}"
    rm -rf "$p" "$d" "$work/files.ours"
  done
  finish files "Content run, one pair, files of 16 KiB, 10% changed" "files" \
    ours/floor "ours/rg -l | sd"
}

# --- big: one file, a pair about every 256 bytes, "Match case" ---
curve_big() {
  local from=wq3z8pk1 to=WQ3Z-8PK1-ok mib
  rm -f "$out/big.raw"
  for mib in "${big_mib[@]}"; do
    local p=$work/big.pristine d=$work/big
    mkdir -p "$p"
    "$data" big "$p/big.txt" $((mib * 1024 * 1024)) 2 "$from" 256
    eval "$(restore_cmd "$p" "$d")"
    "$ours" replace "$d" --from "$from" --to "$to" --match-case >/dev/null 2>&1
    cp -a "$d" "$work/big.ours"
    local s_floor="'$floor/FloorBig' '$d/big.txt' '$from' '$to'"
    check_side "$p" "$d" "$work/big.ours" "big floor" "$s_floor"
    point big "$mib" "$(restore_cmd "$p" "$d")" \
      ours "'$ours' replace '$d' --from '$from' --to '$to' --match-case" \
      floor "$s_floor" \
      "sd -s" "sd -s '$from' '$to' '$d/big.txt'"
    rm -rf "$p" "$d" "$work/big.ours"
  done
  finish big "Content run over one big file, a pair about every 256 bytes" "MiB" ours/floor
}

# --- table: entries over 500 files of 16 KiB, 8 keys in each, "Match case" off ---
curve_table() {
  local n
  rm -f "$out/table.raw"
  for n in "${table_entries[@]}"; do
    local p=$work/table.pristine d=$work/table t=$work/table.txt s=$work/table.sed
    mkdir -p "$p"
    "$data" table "$p" 500 16384 3 "$n" 8 "$t" "$s"
    eval "$(restore_cmd "$p" "$d")"
    "$ours" replace "$d" --table "$t" -i >/dev/null 2>&1
    cp -a "$d" "$work/table.ours"
    # Every file changes: the floor reads and rewrites them all.
    local -a sides=(ours "'$ours' replace '$d' --table '$t' -i"
      floor "'$floor/FloorRewrite' -a '$d' ''")
    if [ "$n" -le "$sed_entries_max" ]; then
      check_side "$p" "$d" "$work/table.ours" "table sed" "sed -i -f '$s' '$d'/*"
      sides+=("sed -i -f" "sed -i -f '$s' '$d'/*")
    fi
    point table "$n" "$(restore_cmd "$p" "$d")" "${sides[@]}"
    rm -rf "$p" "$d" "$work/table.ours" "$t" "$s"
  done
  finish table "Table run over 500 files of 16 KiB, case ignored" "entries" ours/floor
}

# --- apply, applyfiles: entries that all apply, each to the empty text, against the same
# entries chained as perl substitutions; over one text (14,000 words of 8 letters or one word
# per entry, 126 KB at 1,666 entries) and over 500 files of 1,820 such words (16 KiB) ---
apply_curve() {
  local curve=$1 count=$2 words=$3 title=$4 n
  rm -f "$out/$curve.raw"
  for n in "${apply_entries[@]}"; do
    local p=$work/$curve.pristine d=$work/$curve t=$work/$curve.txt s=$work/$curve.pl w=$words
    [ "$count" -eq 1 ] && [ "$n" -gt "$w" ] && w=$n
    mkdir -p "$p"
    "$data" words "$p" "$count" "$w" 3 "$n" empty "$t" "$s"
    eval "$(restore_cmd "$p" "$d")"
    "$ours" replace "$d" --table "$t" >/dev/null 2>&1
    cp -a "$d" "$work/$curve.ours"
    local -a sides=(ours "'$ours' replace '$d' --table '$t'"
      "ours 1 thread" "STROVIX_THREADS=1 '$ours' replace '$d' --table '$t'")
    if [ "$count" -eq 1 ] || [ "$n" -le "$perl_files_entries_max" ]; then
      check_side "$p" "$d" "$work/$curve.ours" "$curve perl" "perl -0777 -pi '$s' '$d'/*"
      sides+=("perl chained" "perl -0777 -pi '$s' '$d'/*")
    fi
    point "$curve" "$n" "$(restore_cmd "$p" "$d")" "${sides[@]}"
    rm -rf "$p" "$d" "$work/$curve.ours" "$t" "$s"
  done
  finish "$curve" "$title" "entries" "ours/perl chained" "ours 1 thread/perl chained"
}
curve_apply() { apply_curve apply 1 14000 "Table whose entries all apply, over one text"; }
curve_applyfiles() {
  apply_curve applyfiles 500 1820 "Table whose entries all apply, over 500 files of 16 KiB"
}

# --- million: 1,000,000 entries over 20 files ---
curve_million() {
  local p=$work/million.pristine d=$work/million t=$work/million.txt s=$work/million.sed
  rm -f "$out/million.raw"
  mkdir -p "$p"
  "$data" table "$p" 20 16384 3 1000000 8 "$t" "$s"
  point million 1000000 "$(restore_cmd "$p" "$d")" \
    ours "'$ours' replace '$d' --table '$t' -i" \
    floor "'$floor/FloorRewrite' -a '$d' ''"
  # The peak memory of the run, on these keys of 10 bytes and on random keys of 8 letters (to
  # terms of 7 digits, over 20 files of 1,820 such words).
  local mem=$out/million-memory.md
  {
    echo "### Peak memory (maximum resident set) of the 1,000,000-entry run"
    echo
    echo "| keys | side | MiB |"
    echo "|---|---|---:|"
  } >"$mem"
  # One row per side (ours, and before where given) for the keys in $p and $t.
  memory_rows() {
    local keys=$1 side bin kib
    for side in ours ${before:+before}; do
      bin=$ours
      [ "$side" = before ] && bin=$before
      eval "$(restore_cmd "$p" "$d")"
      kib=$(bash -c "/usr/bin/time -f %M '$bin' replace '$d' --table '$t' 2>&1 >/dev/null" |
        tail -1)
      echo "| $keys | $side | $(awk -v k="$kib" 'BEGIN {printf "%.1f", k / 1024}') |" >>"$mem"
    done
    rm -rf "$p" "$d" "$t" "$s"
  }
  memory_rows "10 bytes"
  mkdir -p "$p"
  "$data" words "$p" 20 1820 3 1000000 term "$t" "$s"
  memory_rows "8 random letters"
  finish million "1,000,000 table entries over 20 files of 16 KiB" "entries" ours/floor
}

# --- search: files of 16 KiB, the needle in random letter case in 10% of them ---
curve_search() {
  local needle=hx4tq9vb n
  rm -f "$out/search.raw"
  for n in "${search_sizes[@]}"; do
    local d=$work/search
    mkdir -p "$d"
    "$data" files "$d" "$n" 16384 4 "$needle" 10 mixed
    local hits
    "$ours" search "$d" --text "$needle" -i >"$work/found" 2>/dev/null
    hits=$(wc -l <"$work/found")
    [ "$(grep -Fril "$needle" "$d" | wc -l)" -eq "$hits" ] || fail "search: ours and grep differ"
    # Searching changes nothing; the prepare only writes out what the last run left dirty.
    point search "$n" "" \
      ours "'$ours' search '$d' --text '$needle' -i" \
      "floor (read loop)" "'$floor/FloorRewrite' -l '$d' '$needle'" \
      "grep -Fil" "grep -Fril '$needle' '$d'" \
      "rg -il" "rg -il -F '$needle' '$d'" \
      "rg -j1 -il" "rg -j1 -il -F '$needle' '$d'"
    rm -rf "$d"
  done
  finish search "Search, files of 16 KiB, 10% holding the needle" "files" "ours/rg -il" \
    "ours/grep -Fil"
}

# --- rename: names that all hold the pair, "Match case" ---
curve_rename() {
  local from=draft to=final n
  rm -f "$out/rename.raw"
  for n in "${rename_sizes[@]}"; do
    local p=$work/rename.pristine d=$work/rename
    mkdir -p "$p"
    "$data" names "$p" "$n" 5 "$from"
    eval "$(restore_cmd "$p" "$d")"
    "$ours" rename "$d" --from "$from" --to "$to" --match-case >/dev/null 2>&1
    cp -a "$d" "$work/rename.ours"
    local s_perl="cd '$d' && find . -maxdepth 1 -type f -name '*$from*' -print0 | xargs -0 rename 's/\\Q$from\\E/$to/g'"
    check_side "$p" "$d" "$work/rename.ours" "rename floor" "'$floor/FloorRename' '$d' '$from' '$to'"
    check_side "$p" "$d" "$work/rename.ours" "perl rename" "$s_perl"
    point rename "$n" "$(restore_cmd "$p" "$d")" \
      ours "'$ours' rename '$d' --from '$from' --to '$to' --match-case" \
      floor "'$floor/FloorRename' '$d' '$from' '$to'" \
      "perl rename" "$s_perl"
    rm -rf "$p" "$d" "$work/rename.ours"
  done
  finish rename "Rename run, every name holding the pair" "files" ours/floor "ours/perl rename"
}

# --- window: "Replace!" in the window offscreen against the headless run (bench/window.sh) ---
curve_window() {
  local n line
  rm -f "$out/window.raw"
  for n in "${window_sizes[@]}"; do
    # window.sh exits 1 when a ratio misses its target; the figures are what is wanted here.
    line=$({ STROVIX_BUILD_DIR=${STROVIX_CURVES_WINDOW_BUILD:-$root/build} \
      "$root/bench/window.sh" "$n" 2>/dev/null || true; } | grep '^"Replace!"' || true)
    if [ -z "$line" ]; then
      echo "curves: window skipped (bench/window.sh needs the build with the window)" >&2
      return 0
    fi
    # "Replace!" over N files (L lines in Log): W s; headless RunReplace: H s ...
    local w h
    w=$(sed -n 's/.*lines in Log): \([0-9.]*\) s;.*/\1/p' <<<"$line")
    h=$(sed -n 's/.*headless RunReplace: \([0-9.]*\) s.*/\1/p' <<<"$line")
    printf '%s\t%s\t%s\n%s\t%s\t%s\n' "$n" window "$w" "$n" headless "$h" >>"$out/window.raw"
    echo "window $n done" >&2
  done
  finish window "\"Replace!\" in the window against the headless run" "files" window/headless
}

# --- patterns: -P against the peers that have patterns, for \bfoo\b (to bar) and [ \t]+$ (to
# nothing), over folders of files of 4 KiB (BenchData lines: "foo" as a word and blanks at line
# ends in 10%, "foobar" in the others); bench/patterns.sh adds a real tree, a table of patterns
# and PCRE2 against RE2 ---
curve_patterns() {
  local -a pats=('\bfoo\b' '[ \t]+$') tos=(bar '')
  local n k
  rm -f "$out"/patterns-*.raw
  for n in "${pattern_sizes[@]}"; do
    local p=$work/patterns.pristine d=$work/patterns
    mkdir -p "$p"
    "$data" lines "$p" "$n" 4096 31 10
    for k in 0 1; do
      local pat=${pats[k]} to=${tos[k]}
      local s_ours="'$ours' replace -P -g '*' --from '$pat' --to '$to' '$d'"
      local s_rgsd="rg -l0 -P '$pat' '$d' | xargs -0 -r sd '$pat' '$to'"
      local s_perl="find '$d' -type f -print0 | xargs -0 perl -pi -0777 -e 's/$pat/$to/gm'"
      eval "$(restore_cmd "$p" "$d")"
      bash -c "$s_ours" >/dev/null 2>&1 || fail "patterns: ours failed"
      cp -a "$d" "$work/patterns.ours"
      check_side "$p" "$d" "$work/patterns.ours" "patterns $pat rg | sd" "$s_rgsd"
      local -a sides=(ours "$s_ours" "rg -l0 -P | xargs -0 sd" "$s_rgsd")
      if [ "$n" -le "$perl_patterns_max" ]; then
        check_side "$p" "$d" "$work/patterns.ours" "patterns $pat perl" "$s_perl"
        sides+=("perl -pi -0777" "$s_perl")
      fi
      point "patterns-replace$k" "$n" "$(restore_cmd "$p" "$d")" "${sides[@]}"
      rm -rf "$work/patterns.ours"
      eval "$(restore_cmd "$p" "$d")"
      local s_search="'$ours' search -P -g '*' -e '$pat' '$d'" s_rg="rg -l -P '$pat' '$d'"
      same_set "$s_search" "$s_rg" "patterns: ours and rg -l -P on $pat"
      point "patterns-search$k" "$n" "" ours "$s_search" "rg -l -P" "$s_rg"
    done
    rm -rf "$p" "$d"
  done
  for k in 0 1; do
    finish "patterns-replace$k" "replace -P '${pats[k]}' over files of 4 KiB" files \
      "ours/rg -l0 -P | xargs -0 sd" "ours/perl -pi -0777"
    finish "patterns-search$k" "search -P '${pats[k]}' over files of 4 KiB" files "ours/rg -l -P"
  done
}

# --- tree: -R runs over trees as users keep them (bench/trees.sh makes them): real trees of
# Debian packages and synthetic ones, one point a tree, all cores and pinned to two ---
tree_pin="taskset -c $tree_cores"
tree_info() { awk -F'\t' -v k="$2" '$1 == k {print $2}' "$trees/$1.info"; }
# The x-axis and first column: the tree's name and its count of files (1,000 grouped).
tree_label() {
  echo "$1, $(tree_info "$1" files | sed ':a;s/\B[0-9]\{3\}\>/,&/;ta') files"
}
# The needle: the synthetic trees' own, in 10% of their files; in the real ones FIXME, a word
# of their sources and notes (1.5 to 3% of the files), in none of their hidden or binary files,
# so that every side's rules for those lead to the same files.
tree_needle() {
  local n
  n=$(tree_info "$1" needle)
  echo "${n:-FIXME}"
}
make_trees() {
  [ -n "${trees:-}" ] && return 0
  trees=$(dirname "$("$root/bench/trees.sh" "${tree_names[@]}" | tail -1)")
}

# Fails unless two commands list the same set of files (sorted; NUL or line separated).
same_set() {
  local -a cmds=("$1" "$2")
  local what=$3 k rc
  for k in 0 1; do
    rc=0
    bash -c "${cmds[k]}" >"$work/set.out" 2>"$work/set.err" || rc=$?
    [ "$rc" -eq 0 ] || { cat "$work/set.err" >&2; fail "$what: ${cmds[k]} exited with $rc"; }
    tr '\0' '\n' <"$work/set.out" | sort >"$work/set.$k"
  done
  [ -s "$work/set.0" ] || fail "$what: nothing found"
  cmp -s "$work/set.0" "$work/set.1" || {
    diff "$work/set.0" "$work/set.1" | head -5 >&2
    fail "$what: other files ($(wc -l <"$work/set.0") against $(wc -l <"$work/set.1"))"
  }
}

# The sides of a point as "name" "command" pairs, then each again pinned to the tree cores.
with_pinned() {
  local -a all=("$@")
  local i n=${#all[@]}
  for ((i = 0; i < n; i += 2)); do
    all+=("${all[i]} (2 cores)" "$tree_pin bash -c \"${all[i + 1]}\"")
  done
  printf '%s\0' "${all[@]}"
}

# Splits <curve>-all.raw into <curve>.raw (all cores) and <curve>-2cores.raw (pinned).
split_pinned() {
  awk -F'\t' -v all="$out/$1.raw" -v two="$out/$1-2cores.raw" '
    { side = $2; f = all; if (sub(/ \(2 cores\)$/, "", side)) f = two
      printf "%s\t%s\t%s\n", $1, side, $3 > f }' "$out/$1-all.raw"
}

# Tables and a plot of one point a tree: the trees along the x-axis in the order measured.
tree_finish() {
  local curve=$1 title=$2
  shift 2
  [ -s "$out/$curve.raw" ] || return 0
  tables "$curve" "$title" tree "$@"
  plot "$curve" "$title" 800,480 '0:c:xtic(1)' "set logscale y
set xtics rotate by -20 left
set offsets 0.3, 0.3, 0, 0
set bmargin 5"
  cat "$out/$curve.md"
}

# search -R -i against rg -Fil, and with --hidden --no-ignore against rg -uuu -Fil and grep -rFil
# (which walk hidden and ignored files alike); nothing changes, so nothing is restored.
curve_tree_search() {
  make_trees
  rm -f "$out"/tree-search*.raw
  local t
  for t in "${tree_names[@]}"; do
    local d=$trees/$t needle
    needle=$(tree_needle "$t" | tr '[:upper:]' '[:lower:]')
    local s_ours="'$ours' search -R -i -g '*' -e '$needle' '$d'"
    local s_all="'$ours' search -R -i -g '*' --hidden --no-ignore -e '$needle' '$d'"
    local s_rg="rg -Fil '$needle' '$d'" s_rgu="rg -uuu -Fil '$needle' '$d'"
    local s_grep="grep -rFil '$needle' '$d'"
    same_set "$s_ours" "$s_rg" "tree $t: ours and rg -Fil"
    same_set "$s_all" "$s_rgu" "tree $t: ours --hidden --no-ignore and rg -uuu -Fil"
    same_set "$s_all" "$s_grep" "tree $t: ours --hidden --no-ignore and grep -rFil"
    local -a sides
    mapfile -d '' sides < <(with_pinned ours "$s_ours" "ours --hidden --no-ignore" "$s_all" \
      "rg -Fil" "$s_rg" "rg -uuu -Fil" "$s_rgu" "grep -rFil" "$s_grep")
    point tree-search-all "$(tree_label "$t")" "" "${sides[@]}"
  done
  split_pinned tree-search
  local -a ratios=("ours/rg -Fil" "ours --hidden --no-ignore/rg -uuu -Fil"
    "ours --hidden --no-ignore/grep -rFil")
  tree_finish tree-search "search -R -i over trees, all $(nproc) cores" "${ratios[@]}"
  tree_finish tree-search-2cores "search -R -i over trees, pinned to 2 cores (taskset -c $tree_cores)" \
    "${ratios[@]}"
}

# replace -R against rg -l0 | xargs -0 sd, the same pair, over a copy of the tree made of hard
# links: both sides put each new file in place by a rename, so the tree's own files are never
# written, and before every run the changed names are linked to the tree's files again.
curve_tree_replace() {
  make_trees
  rm -f "$out"/tree-replace*.raw
  local t
  for t in "${tree_names[@]}"; do
    local p=$trees/$t d=$work/tree-$t hits=$work/tree-$t.hits from to
    from=$(tree_needle "$t")
    to=$from-new
    rm -rf "$d"
    cp -al "$p" "$d" 2>/dev/null || { rm -rf "$d" && cp -a "$p" "$d"; }
    # Every file that holds the pair, hidden and ignored ones too: more than any side changes.
    (cd "$p" && grep -rlZF -- "$from" .) >"$hits" || fail "tree $t: no file holds $from"
    cat >"$work/tree-$t.restore" <<EOF
cd '$d' && perl -0ne 'chomp; unlink; link("$p/\$_", \$_) or system("cp", "-a", "$p/\$_", \$_) == 0 or die "\$_: \$!\n"' '$hits' && sync
EOF
    local restore="bash '$work/tree-$t.restore'" digest
    digest=$(cd "$p" && xargs -0 -a "$hits" sha256sum | sha256sum)
    local s_ours="'$ours' replace -R -g '*' --from '$from' --to '$to' '$d'"
    local s_rgsd="rg -l0 -F '$from' '$d' | xargs -0 -r sd -s '$from' '$to'"
    same_set "'$ours' replace -R -g '*' -n -0 --from '$from' --to '$to' '$d'" "rg -l0 -F '$from' '$d'" \
      "tree $t: the files ours and rg -l would change"
    # Both sides leave the same bytes in every file that holds the pair.
    local side
    for side in ours rgsd; do
      local cmd=s_$side
      bash "$work/tree-$t.restore"
      bash -c "${!cmd}" >/dev/null 2>&1 || fail "tree $t: $side failed"
      rm -rf "$work/tree-$t.$side" && mkdir "$work/tree-$t.$side"
      (cd "$d" && xargs -0 -a "$hits" cp --parents -t "$work/tree-$t.$side")
    done
    same_tree "$work/tree-$t.ours" "$work/tree-$t.rgsd" "tree $t: ours and rg | sd"
    rm -rf "$work/tree-$t.ours" "$work/tree-$t.rgsd"
    local -a sides
    mapfile -d '' sides < <(with_pinned ours "$s_ours" "rg -l0 | xargs -0 sd" "$s_rgsd")
    point tree-replace-all "$(tree_label "$t")" "$restore" "${sides[@]}"
    [ "$(cd "$p" && xargs -0 -a "$hits" sha256sum | sha256sum)" = "$digest" ] ||
      fail "tree $t: the tree's own files changed; make it again (bench/trees.sh)"
    rm -rf "$d" "$hits"
  done
  split_pinned tree-replace
  tree_finish tree-replace "replace -R over trees, all $(nproc) cores" "ours/rg -l0 | xargs -0 sd"
  tree_finish tree-replace-2cores \
    "replace -R over trees, pinned to 2 cores (taskset -c $tree_cores)" "ours/rg -l0 | xargs -0 sd"
}
curve_tree() {
  curve_tree_search
  curve_tree_replace
}

all_curves=(files big table apply applyfiles million search rename window patterns tree tree-search
  tree-replace)
for c in "${curves[@]}"; do
  [[ " ${all_curves[*]} " == *" $c "* ]] || fail "unknown curve $c (${all_curves[*]})"
done
for c in "${curves[@]}"; do
  "curve_${c//-/_}"
done
{
  echo "Set $set_name, medians of $rounds rounds after one warm-up round, whole-process wall"
  echo "time (hyperfine), sides interleaved; $(nproc) CPUs,"
  echo "$(sed -n 's/^model name[[:space:]]*: //p' /proc/cpuinfo | head -1), $(date -u +%F);"
  echo "load average at the end $(cut -d' ' -f1-3 /proc/loadavg) (other programs' share)."
  # The trees timed, with the digests by which another run can tell it timed the same ones.
  if [ -n "${trees:-}" ]; then
    for t in "${tree_names[@]}"; do
      echo "Tree $t: $(tree_info "$t" files) files, $(tree_info "$t" folders) folders," \
        "$(tree_info "$t" bytes) bytes, list digest $(tree_info "$t" 'list digest');" \
        "$(tree_info "$t" source)."
    done
  fi
} >"$out/machine.txt"
cat "$out/machine.txt"
