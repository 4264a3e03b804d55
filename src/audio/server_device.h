#pragma once

#include <QHash>
#include <QString>

#include <array>
#include <cstdint>
#include <optional>

namespace calmport {

// One sink or source as the sound server describes it. Sinks and sources are numbered
// separately by the server, so a device is known by its kind and index together.
struct ServerDevice
{
    enum class Kind { Sink, Source };

    Kind kind = Kind::Sink;
    std::uint32_t index = 0;
    QString name;        // the server's device name, unique per kind
    QString description; // the name shown to people
    QHash<QString, QString> properties; // only the keys of propertyKeys()
    std::uint32_t rate = 0;
    bool running = false;

    // Property keys that transport() and bluetoothAddress() look at.
    static constexpr std::array<const char *, 8> propertyKeys = {"device.bus", "device.api", "device.form_factor",
        "api.bluez5.address", "device.string", "api.bluez5.profile", "bluetooth.protocol", "device.profile.name"};

    // Four-character transport code: Bluetooth (LE when the profile is LE audio), HDMI,
    // built-in, USB, or 0 when the properties say nothing recognisable.
    std::uint32_t transport() const;
    // The address in BlueZ's form "AA:BB:CC:DD:EE:FF", from the properties that carry it.
    std::optional<QString> bluetoothAddress() const;
    // The persistent identifier: the server name, and for a Bluetooth device its address too.
    QString uid() const;
};

} // namespace calmport
