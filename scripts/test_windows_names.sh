#!/usr/bin/env bash
# Database names in any script and read-only databases, for the Windows program under Wine. Called
# by scripts/test_windows.sh once both programs are built and the wine server runs; on its own:
#   WINE=/usr/lib/wine/wine64 EXE=build-win/pbrain-quoril.exe LINUX_BUILD=build bash scripts/test_windows_names.sh
# 1. The end-to-end tests of such names (FileNames.*) against the .exe: names with é, ā and 棋谱 on
#    the command line, after YXSETDATABASE, and as recovery files opened again by the path their
#    message names; and a read-only database file, read but never replaced.
# 2. The Linux and the Windows program, each in a folder of its own holding the same database
#    files, given the same names on the command line and after YXSETDATABASE: both read the same
#    records, and neither writes a file of another name.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
wine=${WINE:?the wine64 program}
exe=${EXE:?the Windows program}
linux=${LINUX_BUILD:-build}
case $exe in /*) ;; *) exe=$root/$exe ;; esac
# Wine reads the words it is given and writes file names in the locale's character set: UTF-8.
export LC_ALL=C.UTF-8

echo "== names in any script and read-only databases: end-to-end tests against the Windows program"
QUORIL_E2E_PROGRAM="$exe" QUORIL_E2E_LAUNCHER="$wine" QUORIL_E2E_STARTUP_MS=${STARTUP_MS:-5000} \
  "$linux/quoril_e2e" --gtest_filter='FileNames.*'

echo "== names in any script: the Linux and the Windows program open the same files"
work=$(mktemp -d)
trap 'chmod -R u+w "$work"; rm -rf "$work"' EXIT
names=("donnés.db" "games-ā.db" "棋谱.db")
# One record: a stone at 7,7 on a 15 by 15 board, label 0xff, value 0, depth 1. The query of the
# empty board answers it for the root move 7,7.
record='\001\000\000\000\005\000\001\017\017\007\007\005\000\377\000\000\001\000'
for side in linux windows; do
  mkdir -p "$work/$side"
  for name in "${names[@]}"; do printf "$record" >"$work/$side/$name"; done
done
# The replies of one session in the folder: the query of the empty board through a database opened
# by the command line (DATABASE name) or by YXSETDATABASE.
session() {
  local side=$1 how=$2 name=$3
  local -a program=("$root/$linux/quoril")
  [ "$side" = windows ] && program=("$wine" "$exe")
  local input=$'START 15\nINFO USEDATABASE 1\nYXQUERYDATABASEALL\nDONE\nEND\n'
  if [ "$how" = command-line ]; then
    (cd "$work/$side" && printf '%s' "$input" | "${program[@]}" DATABASE "$name")
  else
    (cd "$work/$side" && printf 'YXSETDATABASE\n%s\n%s' "$name" "$input" | "${program[@]}")
  fi
}
failed=0
for name in "${names[@]}"; do
  for how in command-line YXSETDATABASE; do
    linux_says=$(session linux "$how" "$name")
    windows_says=$(session windows "$how" "$name")
    if [ "$linux_says" != "$windows_says" ] || ! grep -qx 'MESSAGE DATABASE 7 7 255 0 1' <<<"$linux_says"; then
      echo "$name by $how: Linux said"; echo "$linux_says"; echo "Windows said"; echo "$windows_says"
      failed=1
    fi
  done
done
listing() { (cd "$work/$1" && find . -path ./log -prune -o -type f -print | LC_ALL=C sort); }
if [ "$(listing linux)" != "$(listing windows)" ] || [ "$(listing windows | wc -l)" != "${#names[@]}" ]; then
  echo "the folders differ:"; diff <(listing linux) <(listing windows) || true
  failed=1
fi
[ $failed = 0 ] && echo "same records and the same files for ${#names[@]} names, both ways of opening"
exit $failed
