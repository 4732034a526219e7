#!/usr/bin/env bash
# Builds the libFuzzer targets (the "fuzz" preset: clang, AddressSanitizer and
# UndefinedBehaviorSanitizer) and runs each for a bounded time from its committed seed corpus
# (fuzz/corpus/<target>). New inputs go to a scratch folder, never into the corpus; a crash or
# mismatch is kept in build-fuzz/artifacts and fails the script.
# STROVIX_FUZZ_SECONDS: time per run (default 25).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${STROVIX_FUZZ_SECONDS:-25}
"$root/tools/install-deps.sh" run test fuzz
cmake --preset fuzz -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel --target fuzz_table fuzz_replace fuzz_upper fuzz_mask \
  fuzz_chain fuzz_pattern fuzz_ignore strovix_test_locales
export LOCPATH=$build/locales ASAN_OPTIONS=detect_leaks=1 UBSAN_OPTIONS=print_stacktrace=1
mkdir -p "$build/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
total=0
status=0
# target, locale, subjects behind the 256 KiB search window (replace only)
runs=(
  "table C.UTF-8 0"
  "replace C.UTF-8 0"
  "replace ru_RU.CP1251 0"
  "replace C.UTF-8 1"
  "upper C.UTF-8 0"
  "upper ru_RU.CP1251 0"
  "mask C.UTF-8 0"
  "mask ru_RU.CP1251 0"
  "chain C.UTF-8 0"
  "chain ru_RU.CP1251 0"
  "pattern C.UTF-8 0"
  "pattern ru_RU.CP1251 0"
  "ignore C.UTF-8 0"
)
for run in "${runs[@]}"; do
  read -r target locale window <<<"$run"
  corpus=$target
  label="$locale$([ "$window" = 1 ] && echo ",window" || true)"
  work="$scratch/$target-$label"
  mkdir -p "$work"
  log="$scratch/$target-$label.log"
  if ! STROVIX_FUZZ_LOCALE=$locale STROVIX_FUZZ_WINDOW=$window "$build/fuzz/fuzz_$target" \
      -max_total_time="$seconds" -print_final_stats=1 \
      -artifact_prefix="$build/artifacts/$target-$label-" \
      "$work" "$root/fuzz/corpus/$corpus" >"$log" 2>&1; then
    status=1
    tail -n 40 "$log" >&2
  fi
  execs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
  execs=${execs:-0}
  total=$((total + execs))
  printf 'fuzz_%-8s %-20s %10s executions in %ss\n' "$target" "$label" "$execs" "$seconds"
done
echo "fuzzing: $total executions in all"
exit $status
