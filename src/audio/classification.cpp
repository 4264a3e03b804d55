/*
 * Reads the transport and the Bluetooth address of a device out of its string properties. All
 * property lookups go through value(), which trims and turns a missing key into an empty string,
 * so absent and blank properties are treated alike. Addresses from every source pass isAddress()
 * and leave in upper case with colons, which lets callers compare them as plain strings.
 * transport() tests from the most specific sign to the most general, so the order of its checks is
 * part of the result.
 */
#include "classification.h"

namespace calmport::Classification {
namespace {

// Keys made once: a lookup then costs no conversion.
const QString bus = QStringLiteral("device.bus");
const QString api = QStringLiteral("device.api");
const QString formFactor = QStringLiteral("device.form_factor");
const QString deviceString = QStringLiteral("device.string");
const QString deviceProfile = QStringLiteral("device.profile.name");
const QString bluez5Address = QStringLiteral("api.bluez5.address");
const QString bluez5Profile = QStringLiteral("api.bluez5.profile");
const QString bluezPath = QStringLiteral("bluez.path");
const QString protocol = QStringLiteral("bluetooth.protocol");

QString value(const Properties &properties, const QString &key)
{
    return properties.value(key).trimmed();
}

bool is(const Properties &properties, const QString &key, QLatin1String wanted)
{
    return value(properties, key).compare(wanted, Qt::CaseInsensitive) == 0;
}

// Only ASCII hex: QChar's digits include every script's, which BlueZ never writes.
bool isHex(QChar c)
{
    return (c >= u'0' && c <= u'9') || (c >= u'a' && c <= u'f') || (c >= u'A' && c <= u'F');
}

// Six hex pairs and five colons make 17 characters. The colons sit at 2, 5, 8, 11 and 14, the
// positions where i % 3 is 2.
bool isAddress(QStringView text)
{
    if (text.size() != 17)
        return false;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        const bool ok = i % 3 == 2 ? c == u':' : isHex(c);
        if (!ok)
            return false;
    }
    return true;
}

// PulseAudio's object path of the device ends in BlueZ's "dev_AA_BB_CC_DD_EE_FF".
std::optional<QString> fromBluezPath(const QString &path)
{
    const qsizetype at = path.lastIndexOf(u"/dev_");
    if (at < 0)
        return std::nullopt;
    QString address = path.mid(at + 5, 17);
    address.replace(u'_', u':');
    // The address must end the path. In "/org/bluez/hci0/dev_AA_BB_CC_DD_EE_FF" the match is at
    // 15, and 15 + 5 + 17 is 37, the whole length; a path that goes on after the address, or stops
    // short of it, is refused.
    if (at + 5 + 17 != path.size() || !isAddress(address))
        return std::nullopt;
    return address.toUpper();
}

bool isLeAudio(const Properties &properties)
{
    for (const QString *key : {&bluez5Profile, &protocol, &deviceProfile}) {
        // The prefix covers every name that begins with "bap", "bap-duplex" among them, in any
        // case.
        if (value(properties, *key).startsWith(u"bap", Qt::CaseInsensitive))
            return true;
    }
    return false;
}

} // namespace

const QList<QString> &keys()
{
    // Built at the first call and shared afterwards. A key newly read in this file belongs in this
    // list too, or a caller that keeps only the listed properties will have dropped it.
    static const QList<QString> all = {bus, api, formFactor, deviceString, deviceProfile, bluez5Address, bluez5Profile, bluezPath, protocol};
    return all;
}

bool isBluetooth(const Properties &properties)
{
    return is(properties, bus, QLatin1String("bluetooth")) || is(properties, api, QLatin1String("bluez5"))
        || is(properties, api, QLatin1String("bluez"));
}

std::optional<QString> bluetoothAddress(const Properties &properties)
{
    for (const QString *key : {&bluez5Address, &deviceString}) {
        const QString text = value(properties, *key);
        // The device string can hold something other than an address, so it counts only when it
        // has the exact form; otherwise the object path is tried.
        if (isAddress(text))
            return text.toUpper();
    }
    return fromBluezPath(value(properties, bluezPath));
}

AudioDevice::Transport transport(const Properties &properties, ProfileKind cardProfile)
{
    using Transport = AudioDevice::Transport;
    // Bluetooth is settled first, so the bus and form factor checks below see only other devices.
    // Either sign of LE audio is enough, the card's profile or the device's own properties.
    if (isBluetooth(properties))
        return cardProfile == ProfileKind::LeAudio || isLeAudio(properties) ? Transport::BluetoothLE : Transport::Bluetooth;
    // A monitor's HDMI or DisplayPort output sits on the PCI bus as well, but it is not the
    // machine's own speakers.
    if (value(properties, deviceProfile).startsWith(u"hdmi", Qt::CaseInsensitive))
        return Transport::Hdmi;
    // The form factor is asked before the USB bus, so an internal device that is attached over USB
    // counts as built in.
    if (is(properties, formFactor, QLatin1String("internal")) || is(properties, bus, QLatin1String("pci"))
        || is(properties, bus, QLatin1String("platform")))
        return Transport::BuiltIn;
    if (is(properties, bus, QLatin1String("usb")))
        return Transport::Usb;
    return Transport::Unknown;
}

std::optional<QString> addressInName(const QString &name)
{
    const auto parts = QStringView(name).split(u'.');
    for (const QStringView part : parts) {
        // In "bluez_sink.AA_BB_CC_DD_EE_FF.a2dp_sink" only the middle part passes once its
        // underscores are colons. A part already written with colons passes unchanged.
        QString address = part.toString();
        address.replace(u'_', u':');
        if (isAddress(address))
            return address.toUpper();
    }
    return std::nullopt;
}

} // namespace calmport::Classification
