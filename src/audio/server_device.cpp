#include "server_device.h"

#include "hal.h"

#include <QRegularExpression>

namespace calmport {
namespace {

QString property(const ServerDevice &device, const char *key)
{
    return device.properties.value(QLatin1String(key)).trimmed();
}

bool isBluetooth(const ServerDevice &device)
{
    return property(device, "device.bus").compare(QLatin1String("bluetooth"), Qt::CaseInsensitive) == 0
        || property(device, "device.api").compare(QLatin1String("bluez5"), Qt::CaseInsensitive) == 0;
}

// The active profile shows on the node itself (a node exists only for the card's active profile).
bool isLeAudio(const ServerDevice &device)
{
    for (const char *key : {"api.bluez5.profile", "bluetooth.protocol", "device.profile.name"}) {
        if (property(device, key).startsWith(QLatin1String("bap"), Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

std::uint32_t ServerDevice::transport() const
{
    if (isBluetooth(*this))
        return isLeAudio(*this) ? HalTransport::bluetoothLE : HalTransport::bluetooth;
    // A monitor's HDMI or DisplayPort output sits on the PCI bus as well, but it is not the
    // machine's own speakers.
    if (property(*this, "device.profile.name").startsWith(QLatin1String("hdmi"), Qt::CaseInsensitive))
        return HalTransport::hdmi;
    const QString bus = property(*this, "device.bus").toLower();
    if (property(*this, "device.form_factor").compare(QLatin1String("internal"), Qt::CaseInsensitive) == 0
        || bus == QLatin1String("pci") || bus == QLatin1String("platform"))
        return HalTransport::builtIn;
    if (bus == QLatin1String("usb"))
        return HalTransport::usb;
    return 0;
}

std::optional<QString> ServerDevice::bluetoothAddress() const
{
    static const QRegularExpression address(QStringLiteral("^[0-9A-Fa-f]{2}(:[0-9A-Fa-f]{2}){5}$"));
    for (const char *key : {"api.bluez5.address", "device.string"}) {
        const QString value = property(*this, key);
        if (address.match(value).hasMatch())
            return value.toUpper();
    }
    return std::nullopt;
}

QString ServerDevice::uid() const
{
    if (isBluetooth(*this)) {
        // Server names carry the address with underscores, if at all: add BlueZ's form.
        if (const auto address = bluetoothAddress())
            return name + QLatin1Char('/') + *address;
    }
    return name;
}

} // namespace calmport
