#!/usr/bin/env bash
# Simulated sound hardware for the audio tests, on PulseAudio or on PipeWire's pulse server:
# a Bluetooth headset (16000 Hz output and microphone), a Bluetooth speaker (48000 Hz), the
# built-in speakers and microphone (48000 Hz) and a USB output (44100 Hz).
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/null_devices.sh"

add_sink bt_headset 16000 1 "device.description='Headset'" device.bus=bluetooth device.api=bluez5 device.string=AA:BB:CC:DD:EE:01 bluetooth.protocol=headset_head_unit
add_source bt_headset_mic 16000 1 "device.description='Headset Microphone'" device.bus=bluetooth device.api=bluez5 device.string=AA:BB:CC:DD:EE:01 bluetooth.protocol=headset_head_unit
add_sink bt_speaker 48000 2 "device.description='Bluetooth Speaker'" device.bus=bluetooth api.bluez5.address=AA:BB:CC:DD:EE:02 api.bluez5.profile=a2dp-sink
add_builtin
add_sink usb_output 44100 2 "device.description='USB Audio'" device.bus=usb device.form_factor=speaker

# PipeWire picks defaults by itself once the nodes exist: set them once they do.
for _ in $(seq 100); do
  pactl list short sources | grep -q builtin_mic && pactl list short sinks | grep -q builtin_speakers && break
  sleep 0.05
done
pactl set-default-sink builtin_speakers
pactl set-default-source builtin_mic
