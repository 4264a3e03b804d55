#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace calmport {

// A paired Bluetooth device as the stack last listed it; its identity is the address.
struct PairedDevice
{
    QString address;
    QString name; // empty when the device has no name
    bool connected = false;
    std::optional<int> battery = std::nullopt; // percent, where the device reports it
    // The service UUIDs the stack lists for it, in lower case.
    QStringList uuids = {};
    // It lists LE Audio services while its adapter's BlueZ has LE Audio switched off.
    bool leAudioOff = false;

    // The name a person sees: the device's own, else its address.
    QString shownName() const { return name.isEmpty() ? address : name; }

    friend bool operator==(const PairedDevice &, const PairedDevice &) = default;
};

} // namespace calmport
