#!/usr/bin/env bash
# Builds the project and runs every test. BUILD_DIR, BUILD_TYPE, SANITIZE and TARGETS (the targets
# to build, all of them when empty) may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DQUORIL_SANITIZE="${SANITIZE:-}" >/dev/null
if [ -n "${TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$dir" -j"$(nproc)" --target $TARGETS
else
  cmake --build "$dir" -j"$(nproc)"
fi
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
