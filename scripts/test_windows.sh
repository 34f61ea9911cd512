#!/usr/bin/env bash
# The Windows program, cross-built and tested under Wine: builds pbrain-quoril.exe and the Windows
# unit tests in build-win, runs the unit tests under Wine, runs the end-to-end suite (a Linux
# driver, built in BUILD_DIR) against the .exe through Wine, and plays a short match of the .exe
# against the Linux program under the game manager. Needs g++-mingw-w64-x86-64-posix, wine64 and
# googletest (.ci/run installs them).
#
# WIN_DIR (build-win), BUILD_DIR (build), JOBS (nproc), GAMES (4), E2E_FILTER (the end-to-end
# tests to run, all by default) and WINEPREFIX (a prefix inside WIN_DIR) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
win=${WIN_DIR:-build-win}
linux=${BUILD_DIR:-build}
jobs=${JOBS:-$(nproc)}

wine=${WINE:-$(command -v wine64 || echo /usr/lib/wine/wine64)}
wineserver=$(dirname "$wine")/wineserver
export WINEDEBUG=-all
export WINEPREFIX=${WINEPREFIX:-$root/$win/wine-prefix}

echo "== Windows cross build ($win)"
cmake -S . -B "$win" -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64-x86_64.cmake -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$win" -j"$jobs" --target quoril quoril_tests
exe="$root/$win/pbrain-quoril.exe"

# One wine server serves the whole run, so that each start of a Windows program does not start
# one (it is started before anything else in the prefix: it refuses to start beside another); the
# first start of the program creates the prefix.
mkdir -p "$WINEPREFIX"
"$wineserver" -p
trap '"$wineserver" -k 2>/dev/null || true' EXIT
printf 'END\n' | "$wine" "$exe" >/dev/null

echo "== Windows unit tests under Wine"
# Every unit test runs. Left out of the Windows build, and why: the fork-based crash test (its
# Windows twin, crash_windows_test.cpp, starts itself as the child instead); tests that need a POSIX
# resource limit to make an allocation or a write fail (#ifndef _WIN32 in their files).
(cd "$win" && "$wine" "$root/$win/quoril_tests.exe" --gtest_brief=1)

echo "== end-to-end suite against the Windows program"
cmake -S . -B "$linux" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$linux" -j"$jobs" --target quoril quoril_e2e
# Each start of the .exe costs Wine a second or more: allowed for in the wait for the first reply
# only, never in the time a move may take.
# FileNames.* runs in the block of its own below, under a UTF-8 locale.
QUORIL_E2E_PROGRAM="$exe" QUORIL_E2E_LAUNCHER="$wine" QUORIL_E2E_STARTUP_MS=${STARTUP_MS:-5000} \
  "$linux/quoril_e2e" --gtest_filter="${E2E_FILTER:-*:-FileNames.*}"

# --- Database names in any script and read-only databases --------------------------------------
WINE="$wine" EXE="$exe" LINUX_BUILD="$linux" bash scripts/test_windows_names.sh
# --- end of the names block --------------------------------------------------------------------

echo "== the same engine: THREADS 1 BENCH node counts"
nodes() { "$@" THREADS 1 BENCH 2>&1 >/dev/null | sed -n 's/^Time (ms) [0-9]* Nodes \([0-9]*\) nps [0-9]*$/\1/p'; }
linux_nodes=$(cd "$linux" && nodes "$root/$linux/quoril")
windows_nodes=$(cd "$win" && nodes "$wine" "$exe")
echo "Linux $linux_nodes, Windows under Wine $windows_nodes"
[ -n "$linux_nodes" ] && [ "$linux_nodes" = "$windows_nodes" ]

echo "== a match: the Windows program under Wine against the Linux program"
work=$(mktemp -d)
trap 'rm -rf "$work"; "$wineserver" -k 2>/dev/null || true' EXIT
mkdir -p "$work/windows" "$work/linux"
python3 tests/tools/manager.py \
  --engine1 "$wine $exe" --name1 windows --cwd1 "$work/windows" \
  --engine2 "$root/$linux/quoril" --name2 linux --cwd2 "$work/linux" \
  --games "${GAMES:-4}" --size 15 --turn 300 --openings tests/tools/openings_15.txt \
  --start-timeout 30000

echo "== strict matches: the Windows program read as the Windows board manager reads it"
# Standard error joined to standard output, and every line but DEBUG and MESSAGE taken for the
# move: a small memory limit, THREADS 12 under a limit that holds fewer, and a database file
# that does not load (scripts/strict_match.sh). Three threads under Wine on a loaded machine have
# been measured at up to 200 ms past a 300 ms turn: a move counts as late here 400 ms past it.
ENGINE="$wine $exe" TURN=300 MARGIN=400 START_TIMEOUT=30000 bash scripts/strict_match.sh
