#!/usr/bin/env bash
# Sets everything up, builds Calmport and runs it against this desktop's sound server and BlueZ.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build/release -j "$(nproc)" --target calmport
exec build/release/src/app/calmport "$@"
