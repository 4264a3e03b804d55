#pragma once

#include "audio_device.h"
#include "sound_types.h"

#include <optional>

namespace calmport {

// What the sound server's properties say about a device or a card, the same on PulseAudio
// and on PipeWire's pulse server.
namespace Classification {

using Properties = QHash<QString, QString>;

// The property keys looked at here: the only ones worth keeping of a device or a card.
const QList<QString> &keys();

// Made by the server's Bluetooth code (either server's own keys), or on the Bluetooth bus.
bool isBluetooth(const Properties &properties);
// The address in BlueZ's form "AA:BB:CC:DD:EE:FF", from whichever property carries it.
std::optional<QString> bluetoothAddress(const Properties &properties);
// The address inside a device's name, as both servers write it ("bluez_input.AA:BB:…",
// "bluez_sink.AA_BB_….a2dp_sink").
std::optional<QString> addressInName(const QString &name);
// `cardProfile` is the owning card's active profile, which tells LE audio apart when the
// device's own properties do not.
AudioDevice::Transport transport(const Properties &properties, ProfileKind cardProfile);

} // namespace Classification

} // namespace calmport
