#!/usr/bin/env bash
# Builds the libFuzzer harnesses (clang, ZEVOFLAC_FUZZ), makes the seed corpus
# and runs each harness for a bounded time, one after the other or all at once.
#
#   bash fuzz/run-fuzzers.sh [--seconds N] [--jobs N] [--build DIR] [--keep-going] [HARNESS...]
#
#   --seconds N   how long each harness runs (default 60)
#   --jobs N      worker processes per harness (libFuzzer's -fork; default 1)
#   --build DIR   the fuzzing build (default build-fuzz); one made by
#                 build-sanitized-libs.sh is used as it is
#   --keep-going  go on past findings (long runs): libFuzzer's -ignore_crashes,
#                 -ignore_timeouts and -ignore_ooms, so that every finding of
#                 the run is kept
#   HARNESS       whole_stream, allocation_failure, arriving_source (default all,
#                 run side by side)
#
# In DIR/fuzz-run/: corpus/HARNESS (grows from run to run), findings/HARNESS
# (crash-*, leak-*, timeout-*, oom-* inputs), HARNESS.log. Prints one line per
# harness with libFuzzer's figures and exits non-zero when any harness found
# something.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)
seconds=60
jobs=1
build="$top/build-fuzz"
keep_going=0
harnesses=()
while [ $# -gt 0 ]; do
  case "$1" in
    --seconds) seconds=$2; shift 2 ;;
    --jobs) jobs=$2; shift 2 ;;
    --build) build=$(realpath -m "$2"); shift 2 ;;
    --keep-going) keep_going=1; shift ;;
    whole_stream|allocation_failure|arriving_source) harnesses+=("$1"); shift ;;
    *) echo "run-fuzzers: unknown argument $1" >&2; exit 2 ;;
  esac
done
[ ${#harnesses[@]} -gt 0 ] || harnesses=(whole_stream allocation_failure arriving_source)

if [ ! -f "$build/CMakeCache.txt" ]; then
  CC=clang-14 CXX=clang++-14 cmake -S "$top" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DZEVOFLAC_FUZZ=ON -DZEVOFLAC_BENCH=OFF -DZEVOFLAC_WERROR=ON >/dev/null
fi
cmake --build "$build" -j"$(nproc)" --target zevoflac_fuzzers >/dev/null

# The host in strict mode, as every test runs it: a call of an unlisted host
# slot aborts, and the fuzzer keeps the input.
export ZEVO_STRICT_HOST=1
# libFuzzer reports what the sanitizers find; the known reports from inside
# libFLAC and libogg are passed over.
export ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1:detect_stack_use_after_return=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$top/fuzz/library-reports.supp

run="$build/fuzz-run"
mkdir -p "$run"
bash "$top/fuzz/make-corpus.sh" "$build/bin/zevoflac_fuzz_seeds" "$run/seeds"

options=(-max_total_time="$seconds" -timeout=20 -rss_limit_mb=2048 -dict="$top/fuzz/flac.dict"
         -print_final_stats=1)
[ "$jobs" -gt 1 ] && options+=(-fork="$jobs")
[ "$keep_going" -eq 1 ] && options+=(-ignore_crashes=1 -ignore_timeouts=1 -ignore_ooms=1)

pids=()
for h in "${harnesses[@]}"; do
  mkdir -p "$run/corpus/$h" "$run/findings/$h"
  "$build/bin/zevoflac_fuzz_$h" "${options[@]}" -artifact_prefix="$run/findings/$h/" \
    "$run/corpus/$h" "$run/seeds" >"$run/$h.log" 2>&1 &
  pids+=($!)
done
status=0
clean=0
for i in "${!harnesses[@]}"; do
  h=${harnesses[$i]}
  wait "${pids[$i]}" || status=1
  # The last status line libFuzzer printed, and its final statistics.
  last=$(grep -E '^#[0-9]+' "$run/$h.log" | tail -1 || true)
  cov=$(sed -n 's/.* cov: \([0-9]*\).*/\1/p' <<<"$last")
  ft=$(sed -n 's/.* ft: \([0-9]*\).*/\1/p' <<<"$last")
  runs=$(sed -n 's/^#\([0-9]*\).*/\1/p' <<<"$last")
  rate=$(( ${runs:-0} / seconds ))
  found=$(ls "$run/findings/$h" | wc -l)
  echo "fuzz $h: ${seconds}s x $jobs, runs ${runs:-?}, exec/s ${rate:-?}, cov ${cov:-?}, ft ${ft:-?}, findings $found"
  if [ "$found" -gt 0 ]; then
    status=1
    grep -E 'property broken|ERROR: (AddressSanitizer|LeakSanitizer|libFuzzer)|runtime error' "$run/$h.log" |
      sort | uniq -c | head -20
    echo "  inputs in $run/findings/$h; replay with $build/bin/zevoflac_fuzz_$h FILE"
  else
    clean=$((clean + 1))
  fi
done
echo "fuzz: $clean passed, $((${#harnesses[@]} - clean)) failed"
exit $status
