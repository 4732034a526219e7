#!/usr/bin/env bash
# The search in a seccomp sandbox that refuses the calls behind its workers' own descriptor
# tables, by EPERM (Docker's default profile) and by killing (systemd's SystemCallFilter=),
# beside the search outside it and `rg -il` in the same sandbox: 20,000 files of 16 KiB, 10% of
# them holding the needle. Timed whole-process by hyperfine; the means are printed.
#
#   bench/sandbox.sh            STROVIX_BENCH_ROUNDS=15 runs of each side
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${STROVIX_BENCH_BUILD_DIR:-$root/build-bench}
rounds=${STROVIX_BENCH_ROUNDS:-15}

"$root/tools/install-deps.sh" run test bench
cmake --preset bench -S "$root" -B "$build" >/dev/null
cmake --build "$build" --target strovix-cli BenchData Sandboxed >/dev/null
ours=$build/strovix-cli
sandboxed=$build/bench/Sandboxed
export LC_ALL=C.UTF-8
work=$(mktemp -d "${TMPDIR:-/tmp}/strovix-bench-XXXXXX")
trap 'rm -rf "$work"' EXIT

needle=hx4tq9vb
mkdir "$work/set"
"$build/bench/BenchData" files "$work/set" 20000 16384 4 "$needle" 10 mixed
for mode in eperm kill; do
  hits=$("$sandboxed" "$mode" "$ours" search "$work/set" -e "$needle" -i | wc -l)
  [ "$hits" -eq 2000 ] || { echo "sandbox: $mode: $hits hits, not 2000" >&2; exit 1; }
done
hyperfine -N -w 3 -r "$rounds" --export-csv "$work/times.csv" \
  -n outside "$ours search $work/set -e $needle -i" \
  -n eperm "$sandboxed eperm $ours search $work/set -e $needle -i" \
  -n kill "$sandboxed kill $ours search $work/set -e $needle -i" \
  -n rg "$sandboxed eperm rg -il $needle $work/set" >/dev/null
# command,mean,... in seconds; each side beside rg's.
awk -F, 'NR > 1 { name[NR] = $1; mean[NR] = $2; if ($1 == "rg") rg = $2 }
  END { for (i = 2; i <= NR; ++i) printf "%-8s %7.1f ms  %.2f of rg -il\n", name[i], mean[i] * 1000, mean[i] / rg }' \
  "$work/times.csv"
