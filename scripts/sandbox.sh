#!/usr/bin/env bash
# Runs a built Calmport inside the same sandbox the integration tests use: Xvfb with a tray host,
# the real sound server (PipeWire by default; CALMPORT_SANDBOX_SOUND=pulse for PulseAudio) with
# its own Bluetooth support, a simulated BlueZ whose paired headset is connected, simulated
# built-in speakers and microphone, and mocked logind and notification services.
# Calmport's log is kept after the sandbox ends.
#   scripts/sandbox.sh BINARY [SCREENSHOT-FOLDER] [LOG]
set -euo pipefail
cd "$(dirname "$0")/.."
binary=$(realpath "$1")
out=$(realpath -m "${2:-build/sandbox-screenshots}")
log=$(realpath -m "${3:-build/sandbox-calmport.log}")
sound=${CALMPORT_SANDBOX_SOUND:-pipewire}
# Built with the tests; PulseAudio needs it for the headset's call profile.
shim=$(realpath -m "$(dirname "$binary")/../../tests/libcalmport_sco_shim.so")
shim_option=()
[ -f "$shim" ] && shim_option=(--sco-shim "$shim")
devices='[["AA:BB:CC:DD:EE:01", "Headset", true, true], ["AA:BB:CC:DD:EE:02", "Bluetooth Speaker", true, false, {"roles": ["a2dp"], "inRange": false}], ["AA:BB:CC:DD:EE:03", "Earbuds", true, false, {"inRange": false}]]'
exec tests/harness/run-with.sh --sound "$sound" --bluetooth-audio "${shim_option[@]}" --bluez-devices "$devices" \
  --sound-setup tests/audio/builtin.sh \
  --mock system:logind:org.freedesktop.login1 \
  --mock 'session:notification_daemon:org.freedesktop.Notifications:{"capabilities":"body actions persistence"}' \
  --tray -- scripts/sandbox-inside.sh "$binary" "$out" "$log"
