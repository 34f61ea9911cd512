#!/usr/bin/env bash
# Compares two builds of quoril_bench on one pinned core: each round runs before, after, after,
# before, and each run gives the make+undo pair (median of five repetitions) and the THREADS 1
# BENCH search. A shared machine's load moves from minute to minute; within a round it falls on
# both builds alike, so compare the columns of one round rather than rounds with each other.
# Usage: scripts/compare_speed.sh BEFORE_BENCH AFTER_BENCH [ROUNDS] [CORE]
set -euo pipefail
if [ $# -lt 2 ]; then
  echo "usage: $0 BEFORE_BENCH AFTER_BENCH [ROUNDS] [CORE]" >&2
  exit 2
fi
before=$1
after=$2
rounds=${3:-3}
core=${4:-0}

# One run: "<make+undo ns> <BENCH M nodes/s> <nodes>".
measure() {
  local pair search
  pair=$(taskset -c "$core" "$1" --benchmark_filter='BM_MakeUndoPair$' --benchmark_repetitions=5 \
    --benchmark_report_aggregates_only=true 2>/dev/null | awk '/_median/ {print $2}')
  # A build without the search benchmark gives "-" for its figures rather than ending the script.
  search=$(taskset -c "$core" "$1" --benchmark_filter=BM_SearchSignature 2>/dev/null | grep BM_SearchSignature || true)
  if [ -z "$search" ]; then search="- nps=- -"; fi
  echo "${pair:--} $(grep -o 'nps=[0-9.-]*' <<<"$search" | cut -c5-) $(awk '{print $NF}' <<<"$search")"
}

echo "core $core; make+undo in ns, BENCH in M nodes/s"
for ((i = 1; i <= rounds; ++i)); do
  line="round $i $(date +%H:%M:%S)"
  for which in before after after before; do
    if [ "$which" = before ]; then bin=$before; else bin=$after; fi
    read -r pair nps nodes < <(measure "$bin")
    line+=" | $which $pair ns $nps M ($nodes nodes)"
  done
  echo "$line"
done
