#!/usr/bin/env bash
# Builds the project and runs every test. BUILD_DIR, BUILD_TYPE and SANITIZE may be set.
set -euo pipefail
cd "$(dirname "$0")/.."
dir=${BUILD_DIR:-build}
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="${BUILD_TYPE:-Release}" -DQUORIL_SANITIZE="${SANITIZE:-}" >/dev/null
cmake --build "$dir" -j"$(nproc)"
ctest --test-dir "$dir" --output-on-failure -j"$(nproc)"
