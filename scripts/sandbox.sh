#!/usr/bin/env bash
# Runs a built Calmport inside the same sandbox the integration tests use: Xvfb with a tray host,
# a headless PulseAudio with a simulated Bluetooth headset, built-in speakers and microphone, a
# mocked BlueZ with paired devices, and mocked logind and notification services.
#   scripts/sandbox.sh BINARY [SCREENSHOT-FOLDER]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "$1")
out=$(realpath -m "${2:-build/sandbox-screenshots}")
devices='{"devices": [["AA:BB:CC:DD:EE:01", "Headset", true, true], ["AA:BB:CC:DD:EE:02", "Bluetooth Speaker", true, false], ["AA:BB:CC:DD:EE:03", "Earbuds", true, false]]}'
exec tests/harness/run-with.sh --sound pulse --sound-setup tests/audio/sim.sh \
  --mock "system:$PWD/tests/bluetooth/bluez_mock.py:org.bluez:$devices" \
  --mock system:logind:org.freedesktop.login1 \
  --mock 'session:notification_daemon:org.freedesktop.Notifications:{"capabilities":"body actions persistence"}' \
  --tray -- scripts/sandbox-inside.sh "$binary" "$out"
