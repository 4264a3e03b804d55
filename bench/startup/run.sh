#!/usr/bin/env bash
# Start-up benchmark: time to the tray icon, memory and threads 5 s after it, and the time from a
# click on the icon to the panel, Calmport beside the minimal Qt 6 tray program, in a sandbox
# with a tray host, PulseAudio, a simulated BlueZ with one headset, logind and a notification
# server. Twice: with services that answer at once, and
# with a BlueZ that answers 3 s late.
#
#   bench/startup/run.sh BUILD_DIR [NAME=PROGRAM ...]
#
# BUILD_DIR holds a Release build with bench_startup, tray_floor and calmport built. Further
# programs (another Calmport build, say) run in the same rounds. ROUNDS changes the rounds (7).
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(realpath "$1"); shift
bench="$build/bench/startup/bench_startup"
for file in "$bench" "$build/bench/startup/tray_floor" "$build/src/app/calmport"; do
  [ -x "$file" ] || { echo "run.sh: $file is not built" >&2; exit 2; }
done
programs=("qt-minimal=$build/bench/startup/tray_floor" "calmport=$build/src/app/calmport" "$@")
headset='[["00:1B:66:AA:BB:CC", "Headset", true, true]]'

for delay in 0 3; do
  echo "== BlueZ answers after ${delay} s"
  "$root/tests/harness/run-with.sh" --tray --session-bus --sound pulse --bluez-devices "$headset" --bluez-answer-delay "$delay" \
    --mock system:logind:org.freedesktop.login1 --mock session:notification_daemon:org.freedesktop.Notifications \
    -- env QT_QPA_PLATFORM=xcb "$bench" --rounds "${ROUNDS:-7}" "${programs[@]}"
done
