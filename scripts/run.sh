#!/usr/bin/env bash
# Sets everything up, builds Calmport and runs it. On a desktop it runs against your own sound
# server and BlueZ; on a machine without a display (a server, a container) it runs inside a
# sandbox of simulated services instead, saves screenshots and says what it detected.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr >/dev/null
cmake --build build/release -j "$(nproc)" --target calmport
binary=build/release/src/app/calmport
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ] && [ -z "${CALMPORT_SANDBOX_RUN:-}" ]; then
  echo "Calmport's log: this terminal (its standard error)."
  exec "$binary" "$@"
fi
echo "No desktop session here: starting Calmport in a sandbox (set CALMPORT_SANDBOX_RUN=1 to force it)."
# The sound server's call profiles need the test's voice-socket shim on PulseAudio.
cmake --build build/release -j "$(nproc)" --target calmport_sco_shim >/dev/null
exec scripts/sandbox.sh "$binary" build/sandbox-screenshots
