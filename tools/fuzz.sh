#!/usr/bin/env bash
# Fuzzes the decoders of outside bytes: builds the targets in fuzz/ with clang and libFuzzer
# (AddressSanitizer and UndefinedBehaviorSanitizer on) in build-fuzz/, then runs each for SECONDS
# on a working copy of its seed corpus (build-fuzz/scratch/<target>/; fuzz/corpus is only read).
# Prints executions per target; the input of a finding goes to build-fuzz/findings/<target>/ and
# its report to build-fuzz/logs/<target>.log (both start afresh with each run of the target).
# Exits 1 when any target found something.
#   tools/fuzz.sh SECONDS [TARGET...]   every target when none is named
#   tools/fuzz.sh seeds                 writes fuzz/corpus and fuzz/regressions again (make_seeds)
# FUZZ_RUNS=N also stops each target after N executions (whichever comes first).
# FUZZ_TIMEOUT (30) is the seconds one input may take: wall-clock time, so raise it when the run
# is paused now and then (kill -STOP) to keep the machine quiet for something else.
# Memory per target is bounded: FUZZ_RSS_MB (2048) in all, FUZZ_MALLOC_MB (256) in one block.
# A target stops at its first finding; FUZZ_KEEP_GOING=1 runs it in libFuzzer's fork mode
# instead, which goes on past findings (for targets whose known faults come up at once).
set -euo pipefail
cd "$(dirname "$0")/.."

usage() {
  echo "usage: tools/fuzz.sh SECONDS [TARGET...] | tools/fuzz.sh seeds" >&2
  exit 2
}
[ $# -ge 1 ] || usage

all_targets=(synlz_decompress synlz_roundtrip gzip cipher parcel recordset table json http_framing
             multipart sqlcompat kri backup_manifest journal links scan_cache offline_page
             markdown)
./tools/install-deps.sh
jobs=$(nproc 2>/dev/null || echo 2)

configure() {
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DARK_FUZZ=ON -DARK_SANITIZE=ON -DARK_KIT_ONLY=ON -DARK_BENCH=OFF >/dev/null
}

if [ "$1" = seeds ]; then
  configure
  cmake --build build-fuzz -j "$jobs" --target make_seeds
  build-fuzz/fuzz/make_seeds fuzz
  exit 0
fi

seconds=$1
shift
[[ "$seconds" =~ ^[0-9]+$ ]] || usage
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=("${all_targets[@]}")
for t in "${targets[@]}"; do
  [ -d "fuzz/corpus/$t" ] || { echo "no such target: $t" >&2; exit 2; }
done

configure
cmake --build build-fuzz -j "$jobs" --target "${targets[@]/#/fuzz_}"

symbolizer=$(clang --print-prog-name=llvm-symbolizer)
[ -x "$symbolizer" ] && export ASAN_SYMBOLIZER_PATH="$symbolizer"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

keep_going=()
[ "${FUZZ_KEEP_GOING:-0}" = 1 ] &&
  keep_going=(-fork=1 -ignore_crashes=1 -ignore_ooms=1 -ignore_timeouts=1)

runs_limit=()
[ -n "${FUZZ_RUNS:-}" ] && runs_limit=(-runs="$FUZZ_RUNS")

mkdir -p build-fuzz/logs
rows=()
failed=0
for t in "${targets[@]}"; do
  work=build-fuzz/scratch/$t findings=build-fuzz/findings/$t log=build-fuzz/logs/$t.log
  rm -rf "$work" "$findings"
  mkdir -p "$work" "$findings"
  cp fuzz/corpus/"$t"/* "$work"/
  echo "fuzzing $t for $seconds s"
  status=0
  "build-fuzz/fuzz/fuzz_$t" -max_total_time="$seconds" -print_final_stats=1 -timeout="${FUZZ_TIMEOUT:-30}" \
    -rss_limit_mb="${FUZZ_RSS_MB:-2048}" -malloc_limit_mb="${FUZZ_MALLOC_MB:-256}" \
    "${runs_limit[@]}" "${keep_going[@]}" -artifact_prefix="$findings/" "$work" >"$log" 2>&1 || status=$?
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  rate=$(sed -n 's/^stat::average_exec_per_sec: *//p' "$log" | tail -1)
  if [ -z "$runs" ]; then  # fork mode reports only progress lines: "#RUNS: ... exec/s RATE ..."
    runs=$(sed -n 's/^#\([0-9]*\): .*/\1/p' "$log" | tail -1)
    rate=$(sed -n 's/^#[0-9]*: .* exec\/s \([0-9]*\) .*/\1/p' "$log" | tail -1)
  fi
  found=$(find "$findings" -type f ! -name 'slow-unit-*' | wc -l)
  if [ "$status" -ne 0 ] && [ "$found" -eq 0 ]; then found=1; fi  # died without an input
  [ "$found" -eq 0 ] || failed=1
  rows+=("$(printf '%-18s %12s %8s %9s' "$t" "${runs:-?}" "${rate:-?}" "$found")")
done

printf '\n%-18s %12s %8s %9s\n' target executions exec/s findings
printf '%s\n' "${rows[@]}"
if [ "$failed" -ne 0 ]; then
  echo "findings: inputs under build-fuzz/findings/, reports in build-fuzz/logs/"
  exit 1
fi
