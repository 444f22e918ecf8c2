#!/usr/bin/env bash
# SPDX-License-Identifier: Apache-2.0
# Runs every fuzz target for SECONDS each on fresh seeds plus the corpus it has grown so far:
#   run-fuzzers.sh BUILD_DIR SECONDS
# Fails on the first target that finds anything; the input is kept as BUILD_DIR/findings/*.
set -euo pipefail
build=$1
seconds=$2
root="$(cd "$(dirname "$0")/.." && pwd)"

rm -rf "$build/seeds"
"$build/fuzz_seeds" "$build/seeds"
mkdir -p "$build/findings"

for target in decode_fuzzer encode_fuzzer command_line_fuzzer; do
  corpus="$build/corpus/$target"
  mkdir -p "$corpus"
  echo "== $target for ${seconds}s"
  # The regression inputs seed the run too, so a fixed finding that comes back is found at once.
  regressions="$root/tests/data/fuzz-regressions/$target"
  extra=()
  [ -d "$regressions" ] && extra+=("$regressions")
  # CI fixes the seed so that a run explores the same way each time; by hand it varies.
  seed=()
  [ -n "${FUZZ_SEED:-}" ] && seed+=("-seed=$FUZZ_SEED")
  # One line per input is too much: the final statistics and any finding are what count.
  if ! OMP_NUM_THREADS=2 ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 \
      "$build/$target" "${seed[@]}" -max_total_time="$seconds" -timeout=20 -rss_limit_mb=2560 \
        -max_len=65536 -print_final_stats=1 -artifact_prefix="$build/findings/$target-" \
        "$corpus" "$build/seeds/$target" "${extra[@]}" >"$build/$target.log" 2>&1; then
    tail -n 60 "$build/$target.log"
    echo "$target: a finding; its input is in $build/findings/" >&2
    exit 1
  fi
  grep -E "stat::number_of_executed_units|stat::peak_rss_mb|cov:" "$build/$target.log" | tail -n 3
done
