#!/usr/bin/env bash
# Runs every fuzz target built in <build> (make fuzz) for FUZZ_SECONDS seconds each, at most
# FUZZ_PARALLEL at a time, from a working corpus in <build>/fuzz-corpus/<name> that starts
# from the seeds and crash fixtures in fuzz/. Prints per target the executions, the
# executions per second (libFuzzer's average over the run), the edges covered at the start
# and the end, and whether it crashed; fails when any target did.
# FUZZ_TARGETS (space-separated names) runs only those.
set -uo pipefail
build=${1:?usage: run.sh <fuzz build folder>}
seconds=${FUZZ_SECONDS:-60}
parallel=${FUZZ_PARALLEL:-1}
here=$(cd "$(dirname "$0")" && pwd)
list="$build/fuzz/targets.txt"
[ -f "$list" ] || { echo "no fuzz targets in $build (configure with -DPLOTVANE_FUZZ=ON)" >&2; exit 2; }
mkdir -p "$build/fuzz-logs"

run_one() {
  local name=$1 max_len=$2
  local work="$build/fuzz-corpus/$name" artifacts="$build/fuzz-artifacts/$name/"
  mkdir -p "$work" "$artifacts"
  local args=(-max_total_time="$seconds" -max_len="$max_len" -timeout=20 -rss_limit_mb=2048
              -print_final_stats=1 -artifact_prefix="$artifacts")
  [ -f "$here/dict/$name.dict" ] && args+=(-dict="$here/dict/$name.dict")
  local seeds=()
  for d in "$here/corpus/$name" "$here/crashes/$name"; do [ -d "$d" ] && seeds+=("$d"); done
  "$build/fuzz/fuzz_$name" "${args[@]}" "$work" "${seeds[@]}" > "$build/fuzz-logs/$name.log" 2>&1
  echo $? > "$build/fuzz-logs/$name.rc"
}

names=()
while read -r name max_len; do
  [ -n "$name" ] || continue
  if [ -n "${FUZZ_TARGETS:-}" ] && [[ " $FUZZ_TARGETS " != *" $name "* ]]; then continue; fi
  names+=("$name")
  run_one "$name" "$max_len" &
  while [ "$(jobs -rp | wc -l)" -ge "$parallel" ]; do wait -n; done
done < "$list"
wait

failed=0
printf '%-18s %12s %8s %10s %10s  %s\n' target executions exec/s edges@start edges@end result
for name in "${names[@]}"; do
  log="$build/fuzz-logs/$name.log"
  execs=$(grep -o 'stat::number_of_executed_units: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  rate=$(grep -o 'stat::average_exec_per_sec: *[0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  start=$(grep -o 'INITED cov: [0-9]*' "$log" | head -1 | grep -o '[0-9]*$')
  end=$(grep -o ' cov: [0-9]*' "$log" | tail -1 | grep -o '[0-9]*$')
  rc=$(cat "$build/fuzz-logs/$name.rc")
  result=ok
  if [ "$rc" != 0 ]; then result="CRASH (see $log)"; failed=1; fi
  printf '%-18s %12s %8s %10s %10s  %s\n' "$name" "${execs:-?}" "${rate:-?}" "${start:-?}" \
    "${end:-?}" "$result"
done
exit $failed
