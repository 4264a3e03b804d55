#pragma once

#include <QString>

#include <optional>

namespace calmport {

// A paired Bluetooth device as last read; its identity is the address.
struct Peer
{
    QString address;
    QString name;
    bool connected = false;
    std::optional<int> battery = std::nullopt; // percent, where the device reports it
    // What a connected headset's audio is doing ("High quality · AAC · 48 kHz"); empty when
    // the sound server has nothing for it.
    QString mode = {};

    friend bool operator==(const Peer &, const Peer &) = default;
};

} // namespace calmport
