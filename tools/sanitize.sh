#!/usr/bin/env bash
# Builds the engine tests with AddressSanitizer and UndefinedBehaviorSanitizer (the "sanitize"
# preset) and runs them, then with ThreadSanitizer (tools/tsan.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_SAN_BUILD_DIR:-$root/build-san}
"$root/tools/install-deps.sh" run test
cmake --preset sanitize -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
# The same tests under ThreadSanitizer, for the runs' worker threads.
"$root/tools/tsan.sh"
