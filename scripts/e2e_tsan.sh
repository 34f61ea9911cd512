#!/usr/bin/env bash
# Plays threaded games with pondering (four workers) against a thread-sanitizer build of the
# program, through its pipes as a game manager does. BUILD_DIR and JOBS may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build-tsan}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUORIL_SANITIZE=thread >/dev/null
cmake --build "$dir" -j"${JOBS:-$(nproc)}" --target quoril quoril_e2e
# A report ends the program with a nonzero status and text on standard error; the test checks both.
export TSAN_OPTIONS="halt_on_error=1 ${TSAN_OPTIONS:-}"
"$dir/quoril_e2e" --gtest_filter='ThreadedGame.*:PonderGame.*'
