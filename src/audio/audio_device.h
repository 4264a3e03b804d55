#pragma once

#include "sound_types.h"

#include <QString>

#include <optional>

namespace calmport {

// A snapshot of one audio device: a sink (output) or a source (input) of the sound server.
struct AudioDevice
{
    enum class Transport { Unknown, Bluetooth, BluetoothLE, BuiltIn, Usb, Hdmi };

    QString description; // what people see
    Transport transport = Transport::Unknown;
    std::optional<DeviceKind> kind; // none for a device made up to stand for a headset
    QString name;             // the sound server's name of the sink or source, its stable key
    QString card;             // the owning card's name, empty for none
    QString bluetoothAddress; // "AA:BB:CC:DD:EE:FF", empty unless Bluetooth

    bool isBluetooth() const { return transport == Transport::Bluetooth || transport == Transport::BluetoothLE; }
    bool isBuiltIn() const { return transport == Transport::BuiltIn; }
    bool isSink() const { return kind == DeviceKind::Sink; }
    bool isSource() const { return kind == DeviceKind::Source; }

    friend bool operator==(const AudioDevice &, const AudioDevice &) = default;
};

} // namespace calmport
