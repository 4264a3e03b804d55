#!/usr/bin/env bash
# Runs inside tests/harness/run-with.sh: starts Calmport against the simulated services, saves
# screenshots of the main window and the tray panel, says what Calmport detected, and keeps it
# running until interrupted.
set -uo pipefail
binary=$1 out=$2 log=$3
mkdir -p "$out" "$(dirname "$log")"
echo "Calmport's log: $log (kept after it stops)"

# The headset is left in its call profile, as one stuck there after a call, and is the output.
card=bluez_card.AA_BB_CC_DD_EE_01
if pactl info | grep -q 'on PipeWire'; then call_profile=headset-head-unit; else call_profile=handsfree_head_unit; fi
pactl set-card-profile "$card" "$call_profile"
headset_sink=""
for _ in $(seq 100); do
  headset_sink=$(pactl list short sinks | awk '$2 ~ /AA_BB_CC_DD_EE_01/ && $0 ~ / (8000|16000)Hz/ { print $2; exit }')
  [ -n "$headset_sink" ] && break
  sleep 0.1
done
[ -n "$headset_sink" ] || echo "sandbox: the headset's call profile did not come up" >&2
pactl set-default-sink "${headset_sink:-builtin_speakers}"

QT_QPA_PLATFORM=xcb "$binary" >"$log" 2>&1 &
calmport=$!
trap 'kill $calmport 2>/dev/null; wait $calmport 2>/dev/null; echo "Calmport stopped; its log: $log"' EXIT
trap 'exit 143' INT TERM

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
echo "Calmport is running in a SANDBOX: $(pactl info | sed -n 's/^Server Name: //p') with its own Bluetooth support and a"
echo "simulated BlueZ (a connected headset, two more paired devices), simulated built-in speakers and"
echo "microphone, mocked logind and notification services, on a virtual X display ($DISPLAY)."
echo "Sound devices:"
pactl list short sinks | awk '{ print "  output " $2 "  " $4 " " $5 " " $6 }'
pactl list short sources | grep -v '\.monitor' | awk '{ print "  input  " $2 "  " $4 " " $5 " " $6 }'

echo "Screenshots:"
ls -1 "$out"/*.png | sed 's/^/  /'
echo "What Calmport detected:"
grep -E 'detected' "$log" | sed 's/^/  /' || echo "  (nothing yet)"
echo "Its log: $log"
echo "Press Ctrl+C to stop."
wait $calmport
