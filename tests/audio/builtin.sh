#!/usr/bin/env bash
# The computer's own speakers and microphone (48000 Hz null devices), next to what the sound
# server's Bluetooth support makes of the simulated headsets.
set -euo pipefail
. "$(dirname "${BASH_SOURCE[0]}")/null_devices.sh"
add_builtin
