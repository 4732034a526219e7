#!/usr/bin/env bash
# Builds the engine tests with ThreadSanitizer and runs them: the content and search runs read
# ahead on worker threads, and every run of the tests goes through them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_TSAN_BUILD_DIR:-$root/build-tsan}
"$root/tools/install-deps.sh"
cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DSTROVIX_ENGINE_ONLY=ON \
  -DSTROVIX_RELIABILITY_SUITES=OFF \
  -DCMAKE_CXX_FLAGS="-fsanitize=thread -fno-omit-frame-pointer -O1" \
  -DCMAKE_EXE_LINKER_FLAGS="-fsanitize=thread" >/dev/null
cmake --build "$build" --parallel --target engine_tests strovix_test_locales
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# The sanitizer's shadow memory wants the address layout of a process without randomisation,
# which newer kernels' wider randomisation does not leave room for.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
else
  echo "tsan.sh: cannot turn off address randomisation here; running with it" >&2
fi
"${run[@]}" ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900
