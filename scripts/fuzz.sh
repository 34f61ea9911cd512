#!/usr/bin/env bash
# Builds the libFuzzer targets of tests/fuzz (clang, address and undefined-behaviour sanitizers)
# in build-fuzz and runs each for the given number of seconds (default 60), starting from its
# seed corpus in tests/fuzz/corpus/<target>. New inputs go to build-fuzz/corpus/<target>, so runs
# build on each other and the committed seeds stay as they are. A crash, a hang, a sanitizer report
# or a broken property fails the run; the input is kept in build-fuzz/artifacts.
# BUILD_DIR, JOBS and TARGETS (a blank-separated list) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds=${1:-60}
# Absolute: the command-loop target runs database sessions inside its scratch folder, where the
# engine's recovery files land, and a crash there must still find the artifact folder.
dir=$(realpath -m "${BUILD_DIR:-build-fuzz}")
jobs=${JOBS:-4}
targets=${TARGETS:-"command_loop database text_parsers"}

# Optimised with debug information and without asserts, as the sanitizer builds of the tests.
CC=${CC:-clang} CXX=${CXX:-clang++} cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIL_FUZZ=ON >/dev/null
build=()
for t in $targets; do build+=(--target "quoril_fuzz_$t"); done
cmake --build "$dir" -j"$jobs" "${build[@]}"

mkdir -p "$dir/artifacts"
failed=0
summary=()
for t in $targets; do
  corpus="$dir/corpus/$t"
  mkdir -p "$corpus"
  cp -n tests/fuzz/corpus/"$t"/* "$corpus"/ 2>/dev/null || true
  dict=()
  [ -f "tests/fuzz/$t.dict" ] && dict=(-dict="$PWD/tests/fuzz/$t.dict")
  log="$dir/artifacts/$t.log"
  echo "== fuzzing $t for ${seconds} s"
  status=0
  # -timeout: one input that runs this long is a hang. The database's own reports of files it
  # refuses (thousands per second here) are left out of the log.
  ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1} UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1} \
    "$dir/quoril_fuzz_$t" -max_total_time="$seconds" -timeout=25 -rss_limit_mb=4096 -max_len=4096 \
    -print_final_stats=1 -artifact_prefix="$dir/artifacts/$t-" "${dict[@]}" "$corpus" 2>&1 |
    { grep -v '^database ' || true; } >"$log" || status=$?  # pipefail: the fuzzer's status
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  if [ "$status" -ne 0 ]; then
    failed=1
    tail -n 60 "$log"
    summary+=("$t: FAILED after ${runs:-?} executions (log: $log)")
  else
    summary+=("$t: ${runs:-?} executions, no finding")
  fi
done
printf '%s\n' "== fuzz summary" "${summary[@]}"
exit "$failed"
