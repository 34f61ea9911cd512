#!/usr/bin/env bash
# A short soak: games between two engine processes under the game manager of tests/tools, with
# fast turns, two threads each, one side pondering and the other keeping a position database.
# Fails on any forfeit (illegal, late or missing move, crash, a line that is no protocol line) and
# on any sanitizer report (the engines then end with an error). BUILD_DIR, GAMES and TURN may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
program="$(pwd)/$dir/quoril"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/ponder" "$work/database"
python3 tests/tools/manager.py \
  --engine1 "$program THREADS 2 PONDERING" --name1 pondering \
  --engine2 "$program THREADS 2 DATABASE soak.db" --name2 database --setup2 "INFO USEDATABASE 1" \
  --cwd1 "$work/ponder" --cwd2 "$work/database" \
  --games "${GAMES:-20}" --size 15 --turn "${TURN:-100}" --openings tests/tools/openings_15.txt \
  --margin "${MARGIN:-150}"
# The database engine saved its file at each END: it must load as a whole.
test -s "$work/database/soak.db"
