#!/usr/bin/env bash
# Builds the engine tests with AddressSanitizer and UndefinedBehaviorSanitizer and runs them,
# then with ThreadSanitizer (tools/tsan.sh).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_SAN_BUILD_DIR:-$root/build-san}
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTROVIX_ENGINE_ONLY=ON -DSTROVIX_RELIABILITY_SUITES=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=address,undefined -fno-sanitize-recover=all -fno-omit-frame-pointer" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=address,undefined" >/dev/null
cmake --build "$build" --parallel
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1
export LSAN_OPTIONS=suppressions=$root/tools/lsan.supp:print_suppressions=0
ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
# The same tests under ThreadSanitizer, for the runs' worker threads.
"$root/tools/tsan.sh"
