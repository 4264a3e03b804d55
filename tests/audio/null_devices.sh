# Sourced by the sound setups: null sinks and sources with chosen properties, on PulseAudio or on
# PipeWire's pulse server.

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

# The computer's own speakers and microphone, 48000 Hz.
add_builtin() {
  add_sink builtin_speakers 48000 2 "device.description='Built-in Speakers'" device.form_factor=internal device.bus=pci
  # PipeWire 1.4 drops a mute set on a virtual source that has never run (a laptop's microphone
  # keeps it on its card's route): this one runs from the start. It then reports no change
  # between idle and running, which a microphone that suspends does.
  add_source builtin_mic 48000 2 "device.description='Built-in Microphone'" device.form_factor=internal device.bus=pci node.always-process=true
}
