#!/usr/bin/env bash
# Builds the engine and strovix-cli tests with ThreadSanitizer (the "tsan" preset) and runs
# them: the content and search runs read ahead on worker threads, and every run of the tests
# goes through them.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_TSAN_BUILD_DIR:-$root/build-tsan}
"$root/tools/install-deps.sh" run test
cmake --preset tsan -S "$root" -B "$build" >/dev/null
cmake --build "$build" --parallel
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1"
# The sanitizer's shadow memory wants the address layout of a process without randomisation,
# which newer kernels' wider randomisation does not leave room for.
run=()
if setarch "$(uname -m)" -R true 2>/dev/null; then
  run=(setarch "$(uname -m)" -R)
else
  echo "tsan.sh: cannot turn off address randomisation here; running with it" >&2
fi
# The literal-against-pattern comparison runs strovix-cli some 270 times over a corpus, which
# under the sanitizer takes past any timeout; it checks bytes, not threads, and the other
# pattern tests run the same matcher on the workers here.
"${run[@]}" ctest --test-dir "$build" --output-on-failure --parallel "$(nproc)" --timeout 900 \
  -E 'CliPattern\.ALiteralTextAndItsEscapedPatternAgree'
