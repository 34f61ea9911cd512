#!/usr/bin/env bash
# The long soak: 690 games between two engine processes under the game manager of tests/tools,
# one side with 4 threads and the other with 1, pondering on one or both sides, a position
# database in use on one side in part of the runs, SWAP2 openings in part of them, 15x15 and
# 20x20, timeout_turn 100 to 200 ms. Twelve runs, JOBS (default 3) at a time; each run keeps its
# manager summary, its full transcript and, for every forfeit, that game's transcript and the
# lines its engine received (forfeit_gN.*, for tests/tools/replay.py). Ends with the totals of
# tests/tools/soak_report.py. About 25 to 40 minutes on a busy 8-core machine.
#   scripts/long_soak.sh [OUT_DIR]
# BUILD_DIR, JOBS, MARGIN, GAMES_SCALE (percent of each run's games) and RUNS (names of the runs
# to play, e.g. "b3a b3c"; all by default) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
out=${1:-$(mktemp -d /tmp/long_soak.XXXXXX)}
mkdir -p "$out"
out=$(cd "$out" && pwd)
# The runs use a copy of the program, so that a rebuild meanwhile changes nothing.
cp "${BUILD_DIR:-build}/quoril" "$out/quoril"
Q="$out/quoril"
T="$root/tests/tools"
margin=${MARGIN:-150}
scale=${GAMES_SCALE:-100}

# name | games | manager options (engine1 and engine2 words are split at blanks)
jobs_file="$out/jobs.txt"
cat > "$jobs_file" <<EOF
b1a|70|--engine1 "$Q THREADS 4 PONDERING" --name1 t4p --engine2 "$Q DATABASE soak.db" --name2 t1db --setup2 "INFO USEDATABASE 1" --size 15 --turn 150 --openings $T/openings_15.txt --info once --process-per-game
b1b|70|--engine1 "$Q THREADS 4" --name1 t4 --engine2 "$Q PONDERING" --name2 t1p --size 20 --turn 200 --openings $T/openings_20.txt --info every
b1c|70|--engine1 "$Q THREADS 4 PONDERING DATABASE soak.db" --name1 t4pdb --setup1 "INFO USEDATABASE 1" --engine2 "$Q" --name2 t1 --size 15 --turn 100 --info once
b2a|60|--engine1 "$Q THREADS 4 PONDERING" --name1 t4p --engine2 "$Q DATABASE soak.db" --name2 t1db --setup2 "INFO USEDATABASE 1" --size 20 --turn 200 --openings $T/openings_20.txt --info once
b2b|60|--engine1 "$Q THREADS 4 DATABASE soak.db" --name1 t4db --setup1 "INFO USEDATABASE 1" --engine2 "$Q PONDERING" --name2 t1p --size 15 --turn 150 --openings $T/openings_15.txt --info every --process-per-game
b2c|60|--engine1 "$Q THREADS 4 PONDERING" --name1 t4p --engine2 "$Q PONDERING" --name2 t1p --size 20 --turn 100 --info once --first board
b3a|60|--engine1 "$Q THREADS 4 PONDERING" --name1 t4p --engine2 "$Q DATABASE soak.db" --name2 t1db --setup2 "INFO USEDATABASE 1" --size 15 --turn 150 --swap2-every 1 --info once
b3b|60|--engine1 "$Q THREADS 4" --name1 t4 --engine2 "$Q PONDERING" --name2 t1p --size 20 --turn 200 --openings $T/openings_20.txt --swap2-every 2 --info every
b3c|60|--engine1 "$Q THREADS 4 PONDERING DATABASE soak.db" --name1 t4pdb --setup1 "INFO USEDATABASE 1" --engine2 "$Q" --name2 t1 --size 15 --turn 100 --swap2-every 1 --info once --process-per-game
b4a|40|--engine1 "$Q THREADS 4 PONDERING" --name1 t4p --engine2 "$Q DATABASE soak.db" --name2 t1db --setup2 "INFO USEDATABASE 1" --size 20 --turn 150 --swap2-every 1 --info once
b4b|40|--engine1 "$Q THREADS 4 DATABASE soak.db" --name1 t4db --setup1 "INFO USEDATABASE 1" --engine2 "$Q PONDERING" --name2 t1p --size 15 --turn 200 --openings $T/openings_15.txt --swap2-every 2 --info every --process-per-game
b4c|40|--engine1 "$Q THREADS 4 PONDERING" --name1 t4p --engine2 "$Q PONDERING" --name2 t1p --size 20 --turn 100 --swap2-every 1 --info once
EOF

run_one() {
  local name=$1 games=$2 opts=$3
  local dir="$out/$name"
  mkdir -p "$dir/a" "$dir/b"
  games=$(( (games * scale + 99) / 100 ))
  eval "set -- $opts"
  local rc=0
  python3 "$T/manager.py" --cwd1 "$dir/a" --cwd2 "$dir/b" --margin "$margin" --games "$games" \
    --transcript "$dir/transcript.txt" --json "$@" > "$dir/summary.json" 2> "$dir/log.txt" || rc=$?
  echo "$rc" > "$dir/rc"
  echo "$(date +%T) $name: $(grep -c '^game' "$dir/log.txt" || true) games, exit $rc"
}
export -f run_one
export out margin scale T

start=$(date +%s)
echo "$(date +%T) long soak in $out, ${JOBS:-3} runs at a time"
while IFS='|' read -r name games opts; do
  [ -z "${RUNS:-}" ] || [[ " $RUNS " == *" $name "* ]] || continue
  printf '%s\0%s\0%s\0' "$name" "$games" "$opts"
done < "$jobs_file" | xargs -0 -n 3 -P "${JOBS:-3}" bash -c 'run_one "$@"' _
end=$(date +%s)

runs=()
while IFS='|' read -r name _; do
  [ -z "${RUNS:-}" ] || [[ " $RUNS " == *" $name "* ]] || continue
  runs+=("$out/$name")
done < "$jobs_file"
python3 "$T/soak_report.py" "${runs[@]}" --json "$out/report.json"
echo "wall time $(( (end - start) / 60 )) min $(( (end - start) % 60 )) s"
