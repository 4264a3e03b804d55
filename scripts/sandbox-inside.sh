#!/usr/bin/env bash
# Runs inside tests/harness/run-with.sh: starts Calmport against the simulated services, saves
# screenshots of the main window and the tray panel, says what Calmport detected, and keeps it
# running until interrupted.
set -uo pipefail
binary=$1 out=$2
mkdir -p "$out"
log="$CALMPORT_SANDBOX/logs/calmport.log"

# The simulated headset is left as the output at 16000 Hz, as one stuck in call mode.
pactl set-default-sink bt_headset

QT_QPA_PLATFORM=xcb "$binary" >"$log" 2>&1 &
calmport=$!
trap 'kill $calmport 2>/dev/null; wait $calmport 2>/dev/null' EXIT

icon=""
for _ in $(seq 100); do
  icon=$(xwininfo -root -tree 2>/dev/null | sed -n 's/^ \{8,\}\(0x[0-9a-f]*\) "[^"]*": ("calmport" .*/\1/p' | head -n1)
  [ -n "$icon" ] && break
  sleep 0.1
done
sleep 2 # let the first window finish drawing
import -window root "$out/main-window.png"

if [ -n "$icon" ]; then
  xdotool key Escape
  xdotool mousemove --window "$icon" 8 8 click 1
  sleep 1
  import -window root "$out/panel.png"
  xdotool key Escape
else
  echo "sandbox: no tray icon appeared" >&2
fi

echo
echo "Calmport is running in a SANDBOX: simulated sound devices, a mocked BlueZ with paired devices,"
echo "mocked logind and notification services, on a virtual X display ($DISPLAY)."
echo "Screenshots:"
ls -1 "$out"/*.png | sed 's/^/  /'
echo "What Calmport detected:"
grep -E 'detected' "$log" | sed 's/^/  /' || echo "  (nothing yet)"
echo "Press Ctrl+C to stop."
wait $calmport
