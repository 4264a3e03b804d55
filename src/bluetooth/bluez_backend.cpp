#include "bluez_backend.h"

#include "bluez_mirror_p.h"

#include "core/log.h"

#include <QDBusObjectPath>
#include <QDBusPendingCall>
#include <QDBusVariant>

#include <QCoroDBusPendingCall>

namespace calmport {
namespace {

using bluez::Objects;

// Disconnect and power changes are answered as soon as the link or the controller changed.
constexpr int disconnectTimeoutMs = 5000;
constexpr int powerTimeoutMs = 5000;

// Non-zero statuses, for telling failures apart when debugging.
enum Status : int {
    success = 0,
    notReady = 1,                                           // adapter off
    stillConnecting = BluetoothBackend::stillConnecting, // another attempt runs, or no answer in time
    failed = 3,                                             // refused, out of range, switched off
    noAnswer = 4,                                           // BlueZ is not on the bus
    unknown = 5,    // no such paired device or adapter
    otherError = 6,
    alreadyConnected = BluetoothBackend::alreadyConnected,
};

Status statusFor(const QString &errorName)
{
    if (errorName == QStringLiteral("org.bluez.Error.NotReady"))
        return notReady;
    if (errorName == QStringLiteral("org.bluez.Error.InProgress") || errorName == QStringLiteral("org.freedesktop.DBus.Error.NoReply"))
        return stillConnecting;
    if (errorName == QStringLiteral("org.bluez.Error.Failed"))
        return failed;
    if (errorName == QStringLiteral("org.bluez.Error.AlreadyConnected"))
        return alreadyConnected;
    if (errorName == QStringLiteral("org.freedesktop.DBus.Error.ServiceUnknown") || errorName == QStringLiteral("org.freedesktop.DBus.Error.Disconnected"))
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

std::optional<int> percentage(const QVariantMap &properties)
{
    const QVariant value = properties.value(QStringLiteral("Percentage"));
    if (value.typeId() != QMetaType::UChar || value.toInt() > 100)
        return std::nullopt;
    return value.toInt();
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
        for (const QString &uuid : interface->value(QStringLiteral("UUIDs")).toStringList())
            device.uuids.append(uuid.toLower());
        // Battery1 sits on the device's object while BlueZ knows a level.
        device.battery = percentage(it->value(bluez::batteryInterface()));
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

// The named adapter, or the first by object path when none is named.
std::optional<QString> adapter(const Objects &objects, const QString &name)
{
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it->contains(bluez::adapterInterface()) && (name.isEmpty() || it.key() == name))
            return it.key();
    }
    return std::nullopt;
}

} // namespace

BluezBackend::BluezBackend(std::chrono::milliseconds connectTimeout)
    : m_connectTimeout(connectTimeout)
    , m_state(std::make_unique<bluez::MirrorState>(m_changes))
    , m_thread(std::make_unique<bluez::MirrorThread>(QDBusConnection::systemBus(), *m_state))
{
}

BluezBackend::~BluezBackend() = default;

bool BluezBackend::isLoaded() const
{
    return m_state->isLoaded();
}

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

QCoro::Task<int> BluezBackend::callDevice(QString address, QString method, QString alreadyDone, int timeoutMs, QVariantList arguments)
{
    const auto found = pairedWithAddress(m_state->objects(), address);
    if (!found)
        co_return unknown;
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service(), found->path, bluez::deviceInterface(), method);
    call.setArguments(arguments);
    QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(call, timeoutMs);
    const QDBusMessage reply = co_await pending;
    // Whatever BlueZ announced before answering is in the mirror before the caller reads it.
    QCoro::Task<> catchingUp = m_thread->caughtUp();
    co_await catchingUp;
    if (reply.type() == QDBusMessage::ReplyMessage || reply.errorName() == alreadyDone)
        co_return success;
    co_return statusFor(reply.errorName());
}

QCoro::Task<int> BluezBackend::openConnection(QString address)
{
    // Connect returns once the device's profiles are up, which takes seconds: paging alone may
    // take about 5 s before BlueZ gives up.
    const QString method = QStringLiteral("Connect");
    const QString alreadyDone = QStringLiteral("org.bluez.Error.AlreadyConnected");
    QCoro::Task<int> call = callDevice(address, method, alreadyDone, int(m_connectTimeout.count()));
    co_return co_await call;
}

QCoro::Task<int> BluezBackend::closeConnection(QString address)
{
    const QString method = QStringLiteral("Disconnect");
    const QString alreadyDone = QStringLiteral("org.bluez.Error.NotConnected");
    QCoro::Task<int> call = callDevice(address, method, alreadyDone, disconnectTimeoutMs);
    co_return co_await call;
}

QCoro::Task<int> BluezBackend::connectProfile(QString address, QString uuid)
{
    // AlreadyConnected is told apart: the profile is up, yet the sound server may have nothing.
    const QString method = QStringLiteral("ConnectProfile");
    QCoro::Task<int> call = callDevice(address, method, QString(), int(m_connectTimeout.count()), {uuid});
    co_return co_await call;
}

QStringList BluezBackend::controllers()
{
    QStringList result;
    const Objects objects = m_state->objects();
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        if (it->contains(bluez::adapterInterface()))
            result.append(it.key());
    }
    return result;
}

QString BluezBackend::controllerOf(const QString &address)
{
    const Objects objects = m_state->objects();
    const auto found = pairedWithAddress(objects, address);
    if (!found)
        return {};
    const QVariant named = objects.value(found->path).value(bluez::deviceInterface()).value(QStringLiteral("Adapter"));
    if (named.typeId() == qMetaTypeId<QDBusObjectPath>() && !named.value<QDBusObjectPath>().path().isEmpty())
        return named.value<QDBusObjectPath>().path();
    // A device's object lives under its adapter's.
    return found->path.section(u'/', 0, -2);
}

int BluezBackend::controllerPowerState(const QString &controller)
{
    const Objects objects = m_state->objects();
    const auto found = adapter(objects, controller);
    return found && flag(objects.value(*found).value(bluez::adapterInterface()), QStringLiteral("Powered")) ? 1 : 0;
}

QCoro::Task<> BluezBackend::setControllerPowerState(int state, QString controller)
{
    const auto found = adapter(m_state->objects(), controller);
    if (!found)
        co_return; // BlueZ already said it is not there
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service(), *found, bluez::propertiesInterface(), QStringLiteral("Set"));
    call.setArguments({bluez::adapterInterface(), QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(state == 1))});
    QDBusPendingCall pending = QDBusConnection::systemBus().asyncCall(call, powerTimeoutMs);
    const QDBusMessage reply = co_await pending;
    qCInfo(lcBluetooth).noquote() << QStringLiteral("%1 Powered=%2: %3")
                                         .arg(*found, state == 1 ? u"true" : u"false",
                                              reply.type() == QDBusMessage::ReplyMessage ? QStringLiteral("done") : reply.errorName());
    QCoro::Task<> catchingUp = m_thread->caughtUp();
    co_await catchingUp;
}

} // namespace calmport
