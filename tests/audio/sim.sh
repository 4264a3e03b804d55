#!/usr/bin/env bash
# Simulated sound hardware for the audio tests, on PulseAudio or on PipeWire's pulse server:
# a Bluetooth headset (16000 Hz output and microphone), a Bluetooth speaker (48000 Hz), the
# built-in speakers and microphone (48000 Hz) and a USB output (44100 Hz).
set -euo pipefail

if pactl info | grep -q 'on PipeWire'; then pipewire=1; else pipewire=0; fi
[ $pipewire = 1 ] || pactl load-module module-cli-protocol-unix socket="$XDG_RUNTIME_DIR/pulse/cli" >/dev/null

add_sink() { # name rate channels properties...
  local name=$1 rate=$2 channels=$3; shift 3
  pactl load-module module-null-sink sink_name="$name" rate="$rate" channels="$channels" sink_properties="\"$*\"" >/dev/null
}

add_source() { # name rate channels properties...
  local name=$1 rate=$2 channels=$3; shift 3
  if [ $pipewire = 1 ]; then
    # A plain null source blocks every link on PipeWire: make it a virtual source.
    add_sink "$name" "$rate" "$channels" media.class=Audio/Source/Virtual "$@"
  else
    pactl load-module module-null-source source_name="$name" rate="$rate" channels="$channels" >/dev/null
    pacmd update-source-proplist "$name" "$@" >/dev/null
  fi
}

add_sink bt_headset 16000 1 "device.description='Headset'" device.bus=bluetooth device.api=bluez5 device.string=AA:BB:CC:DD:EE:01 bluetooth.protocol=headset_head_unit
add_source bt_headset_mic 16000 1 "device.description='Headset Microphone'" device.bus=bluetooth device.api=bluez5 device.string=AA:BB:CC:DD:EE:01 bluetooth.protocol=headset_head_unit
add_sink bt_speaker 48000 2 "device.description='Bluetooth Speaker'" device.bus=bluetooth api.bluez5.address=AA:BB:CC:DD:EE:02 api.bluez5.profile=a2dp-sink
add_sink builtin_speakers 48000 2 "device.description='Built-in Speakers'" device.form_factor=internal device.bus=pci
add_source builtin_mic 48000 2 "device.description='Built-in Microphone'" device.form_factor=internal device.bus=pci
add_sink usb_output 44100 2 "device.description='USB Audio'" device.bus=usb device.form_factor=speaker

# PipeWire picks defaults by itself once the nodes exist: set them once they do.
for _ in $(seq 100); do
  pactl list short sources | grep -q builtin_mic && pactl list short sinks | grep -q builtin_speakers && break
  sleep 0.05
done
pactl set-default-sink builtin_speakers
pactl set-default-source builtin_mic
