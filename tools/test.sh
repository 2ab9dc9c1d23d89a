#!/usr/bin/env bash
# Builds everything and runs all tests (unit tests and host-level tests through the built VST3).
set -euo pipefail
cd "$(dirname "$0")/.."

bash tools/build.sh

cd build
ctest --output-on-failure -j "${VYR_JOBS:-$(nproc)}" --timeout 900
