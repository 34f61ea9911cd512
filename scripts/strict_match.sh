#!/usr/bin/env bash
# Short matches of the engine against itself under a strict game manager (tests/tools/manager.py
# --strict), which reads replies as the long-standing Windows board manager does: standard error
# joined to standard output, and every line but DEBUG and MESSAGE taken for the move, or for the
# answer to START. Whatever the engine says unasked must not cost a game:
#   1. a memory limit of 50 MB, below the least the engine needs, with twelve threads asked of
#      one side;
#   2. a limit of 100 MiB, which holds three of the twelve threads asked, against a pondering side
#      whose database file does not load (told at every start, before the OK to START), a new
#      process each game; the records of every run must be kept in a recovery file.
# Fails on any forfeit or fault. ENGINE (the program's command line; BUILD_DIR/quoril by default),
# BUILD_DIR (build), GAMES (2 per match), TURN (200 ms), MARGIN (250 ms a move may run over its
# turn on a loaded machine: these matches are about what is read, not about time) and
# START_TIMEOUT (10000 ms) may be set: scripts/test_windows.sh runs it with the Windows program
# under Wine.
set -euo pipefail
cd "$(dirname "$0")/.."
engine=${ENGINE:-$(pwd)/${BUILD_DIR:-build}/quoril}
games=${GAMES:-2}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

match() {
  local name=$1 memory=$2 words1=$3 words2=$4
  shift 4
  mkdir -p "$work/$name/1" "$work/$name/2"
  python3 tests/tools/manager.py --strict \
    --engine1 "$engine $words1" --name1 "${name}1" --cwd1 "$work/$name/1" \
    --engine2 "$engine $words2" --name2 "${name}2" --cwd2 "$work/$name/2" \
    --max-memory "$memory" --games "$games" --size 15 --turn "${TURN:-200}" --margin "${MARGIN:-250}" \
    --openings tests/tools/openings_15.txt --start-timeout "${START_TIMEOUT:-10000}" \
    --transcript "$work/$name.txt" "$@" ||
    { tail -n 40 "$work/$name.txt"; return 1; }
}

echo "== strict: a 50 MB limit, THREADS 12 against one thread"
match small 52428800 "THREADS 12" ""

echo "== strict: a 100 MiB limit for THREADS 12, against PONDERING with a database that does not load"
mkdir -p "$work/fewer/2"
printf 'not a database' >"$work/fewer/2/damaged.db"
match fewer 104857600 "THREADS 12" "PONDERING DATABASE damaged.db" \
  --setup2 "INFO USEDATABASE 1" --process-per-game
# The damaged file stays as it was, and each process kept its records in a file of its own.
[ "$(cat "$work/fewer/2/damaged.db")" = "not a database" ]
recovered=$(find "$work/fewer/2" -name 'damaged.db.recovered-*' | wc -l)
echo "recovery files: $recovered"
[ "$recovered" -eq "$games" ]
