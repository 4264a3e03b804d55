#!/usr/bin/env bash
# Start-up, memory and idle cost of Calmport in the tray, beside a minimal Qt 6 tray program
# (the floor), both in one sandbox with a tray host.
#
#   bench/ui/tray_bench.sh [calmport-binary]
#
# The binary defaults to build/release/src/app/calmport (build it first; a Debug build gives
# figures that say little). Prints, for each program: the time from start to the icon being
# embedded in the tray (median of 11 starts, alternating with the floor's), Pss and Pss_Anon 5 s after start, and the
# context switches and CPU time over 60 s of idling. IDLE_SECONDS and STARTS change the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
calmport=${1:-$root/build/release/src/app/calmport}
[ -x "$calmport" ] || { echo "tray_bench: no Calmport binary at $calmport" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/calmport-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
# shellcheck disable=SC2046
c++ -std=c++17 -O2 -fPIC "$root/bench/ui/tray_floor.cpp" -o "$work/tray_floor" $(pkg-config --cflags --libs Qt6Widgets)

exec "$root/tests/harness/run-with.sh" --tray --session-bus --sound pulse \
  --mock system:bluez5:org.bluez --mock system:logind:org.freedesktop.login1 \
  -- bash "$root/bench/ui/measure.sh" "$work/tray_floor" "$calmport"
