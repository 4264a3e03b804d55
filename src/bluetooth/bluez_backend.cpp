#include "bluez_backend.h"

#include "bluez_mirror_p.h"

#include <QDBusVariant>

namespace calmport {
namespace {

using bluez::Objects;

// Connect returns once the device's profiles are up, which takes seconds: paging alone may
// take about 5 s before BlueZ gives up. 15 s covers that and the profile set-up.
constexpr int connectTimeoutMs = 15000;
// Disconnect and power changes are answered as soon as the link or the controller changed.
constexpr int disconnectTimeoutMs = 5000;
constexpr int powerTimeoutMs = 5000;

// Non-zero statuses, for telling failures apart when debugging.
enum Status : int {
    success = 0,
    notReady = 1,   // adapter off
    inProgress = 2, // another connection attempt runs
    failed = 3,     // refused, out of range, switched off
    noAnswer = 4,   // timed out, or BlueZ is not on the bus
    unknown = 5,    // no such paired device or adapter
    otherError = 6,
};

Status statusFor(const QString &errorName)
{
    if (errorName == QStringLiteral("org.bluez.Error.NotReady"))
        return notReady;
    if (errorName == QStringLiteral("org.bluez.Error.InProgress"))
        return inProgress;
    if (errorName == QStringLiteral("org.bluez.Error.Failed"))
        return failed;
    if (errorName == QStringLiteral("org.freedesktop.DBus.Error.NoReply") || errorName == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown")
        || errorName == QStringLiteral("org.freedesktop.DBus.Error.Disconnected"))
        return noAnswer;
    if (errorName == QStringLiteral("org.freedesktop.DBus.Error.UnknownObject"))
        return unknown;
    return otherError;
}

bool flag(const QVariantMap &properties, const QString &name)
{
    const QVariant value = properties.value(name);
    return value.typeId() == QMetaType::Bool && value.toBool();
}

std::optional<QString> text(const QVariantMap &properties, const QString &name)
{
    const QVariant value = properties.value(name);
    if (value.typeId() != QMetaType::QString || value.toString().isEmpty())
        return std::nullopt;
    return value.toString();
}

// BlueZ gives a nameless device the alias "AA-BB-CC-DD-EE-FF"; that is no name.
std::optional<QString> displayName(const QVariantMap &properties, const std::optional<QString> &address)
{
    const auto alias = text(properties, QStringLiteral("Alias"));
    if (alias && !(address && *alias == QString(*address).replace(u':', u'-')))
        return alias;
    return text(properties, QStringLiteral("Name"));
}

struct Found
{
    QString path;
    BluetoothBackend::Device device;
};

// The paired devices in object-path order.
QList<Found> paired(const Objects &objects)
{
    QList<Found> result;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto interface = it->constFind(bluez::deviceInterface());
        if (interface == it->cend() || !flag(*interface, QStringLiteral("Paired")))
            continue;
        BluetoothBackend::Device device;
        device.address = text(*interface, QStringLiteral("Address"));
        device.name = displayName(*interface, device.address);
        device.connected = flag(*interface, QStringLiteral("Connected"));
        result.append(Found{it.key(), device});
    }
    return result;
}

std::optional<Found> pairedWithAddress(const Objects &objects, const QString &address)
{
    for (const auto &found : paired(objects)) {
        if (found.device.address == address)
            return found;
    }
    return std::nullopt;
}

// The first adapter by object path.
std::optional<QString> defaultAdapter(const Objects &objects)
{
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it->contains(bluez::adapterInterface()))
            return it.key();
    }
    return std::nullopt;
}

} // namespace

BluezBackend::BluezBackend()
    : m_state(std::make_unique<bluez::MirrorState>())
    , m_thread(std::make_unique<bluez::MirrorThread>(QDBusConnection::systemBus(), *m_state))
{
}

BluezBackend::~BluezBackend() = default;

std::optional<QList<BluetoothBackend::Device>> BluezBackend::pairedDevices()
{
    QList<Device> devices;
    for (const auto &found : paired(m_state->objects()))
        devices.append(found.device);
    return devices;
}

std::optional<BluetoothBackend::Device> BluezBackend::deviceWithAddress(const QString &address)
{
    if (const auto found = pairedWithAddress(m_state->objects(), address))
        return found->device;
    return std::nullopt;
}

int BluezBackend::callDevice(const QString &address, const QString &method, const QString &alreadyDone, int timeoutMs, const QVariantList &arguments)
{
    const auto found = pairedWithAddress(m_state->objects(), address);
    if (!found)
        return unknown;
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service(), found->path, bluez::deviceInterface(), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, timeoutMs);
    // Whatever BlueZ announced before answering is in the mirror before the caller reads it.
    m_thread->sync();
    if (reply.type() == QDBusMessage::ReplyMessage || reply.errorName() == alreadyDone)
        return success;
    return statusFor(reply.errorName());
}

int BluezBackend::openConnection(const QString &address)
{
    return callDevice(address, QStringLiteral("Connect"), QStringLiteral("org.bluez.Error.AlreadyConnected"), connectTimeoutMs);
}

int BluezBackend::closeConnection(const QString &address)
{
    return callDevice(address, QStringLiteral("Disconnect"), QStringLiteral("org.bluez.Error.NotConnected"), disconnectTimeoutMs);
}

int BluezBackend::connectProfile(const QString &address, const QString &uuid)
{
    return callDevice(address, QStringLiteral("ConnectProfile"), QStringLiteral("org.bluez.Error.AlreadyConnected"), connectTimeoutMs, {uuid});
}

int BluezBackend::controllerPowerState()
{
    const Objects objects = m_state->objects();
    const auto adapter = defaultAdapter(objects);
    return adapter && flag(objects.value(*adapter).value(bluez::adapterInterface()), QStringLiteral("Powered")) ? 1 : 0;
}

void BluezBackend::setControllerPowerState(int state)
{
    const auto adapter = defaultAdapter(m_state->objects());
    if (!adapter)
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service(), *adapter, bluez::propertiesInterface(), QStringLiteral("Set"));
    call.setArguments({bluez::adapterInterface(), QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(state == 1))});
    QDBusConnection::systemBus().call(call, QDBus::Block, powerTimeoutMs);
    m_thread->sync();
}

} // namespace calmport
