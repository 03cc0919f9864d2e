#!/usr/bin/env bash
# Runs every fuzz target for a bounded time on its seed corpus.
#   fuzz/run_fuzzers.sh SECONDS [TARGET...]
# Targets run one after another, each with -max_total_time=SECONDS. New inputs are kept
# in build/fuzz/corpus/<target> (the seeds in fuzz/corpus/<target> are only read), and
# a finding is written to build/fuzz/findings/<target>/ and ends the script with an error.
# FUZZ_JOBS=n runs n processes per target in parallel (libFuzzer -fork), for long runs.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
shift || true
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
  targets=(fuzz_region_fill fuzz_contour fuzz_handwork_csv fuzz_pipeline)
fi
bin=build/fuzz/fuzz
jobs=${FUZZ_JOBS:-1}
status=0
for t in "${targets[@]}"; do
  work=build/fuzz/corpus/$t
  findings=build/fuzz/findings/$t
  mkdir -p "$work" "$findings"
  log=build/fuzz/$t.log
  args=(-max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 -print_final_stats=1
        -artifact_prefix="$findings/")
  if [ "$jobs" -gt 1 ]; then args+=(-fork="$jobs"); fi
  echo "fuzz: $t for ${seconds}s"
  if ! "$bin/$t" "${args[@]}" "$work" "fuzz/corpus/$t" >"$log" 2>&1; then
    echo "fuzz: $t FOUND A FAULT; see $log and $findings/" >&2
    tail -40 "$log" >&2
    status=1
  fi
  grep -E '^stat::(number_of_executed_units|average_exec_per_sec)' "$log" | sed "s/^/  $t /" || true
done
exit $status
