#include "bluez_backend.h"

#include "bluez_mirror_p.h"

#include "core/dbus_call.h"
#include "core/log.h"

#include <QDBusObjectPath>
#include <QDBusVariant>

#include <chrono>

namespace calmport {
namespace {

using bluez::Objects;
using namespace std::chrono_literals;

// Disconnect and power changes are answered as soon as the link or the controller changed.
constexpr auto disconnectTimeout = 5s;
constexpr auto powerTimeout = 5s;

// A missing property gives an invalid QVariant, which fails the type check and reads as false.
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
    // BlueZ sends the level as a byte. A device without the battery interface passes an empty map
    // and ends here too; 0 is a valid level, 101 is not.
    if (value.typeId() != QMetaType::UChar || value.toInt() > 100)
        return std::nullopt;
    return value.toInt();
}

// BlueZ gives a nameless device the alias "AA-BB-CC-DD-EE-FF"; that is no name.
QString displayName(const QVariantMap &properties, const QString &address)
{
    const auto alias = text(properties, QStringLiteral("Alias"));
    if (alias && *alias != QString(address).replace(u':', u'-'))
        return *alias;
    return text(properties, QStringLiteral("Name")).value_or(QString());
}

struct Found
{
    QString path;
    PairedDevice device;
};

// The adapter a device object belongs to.
QString adapterOf(const QString &path, const QVariantMap &device)
{
    const QVariant named = device.value(QStringLiteral("Adapter"));
    if (named.typeId() == qMetaTypeId<QDBusObjectPath>() && !named.value<QDBusObjectPath>().path().isEmpty())
        return named.value<QDBusObjectPath>().path();
    // A device's object lives under its adapter's.
    return path.section(u'/', 0, -2);
}

// BlueZ lists an LE Audio headset's services (PACS, ASCS) whatever its settings, but offers LE
// Audio to the sound server (the PAC sink in Media1's SupportedUUIDs) only with it switched on.
bool leAudioOff(const Objects &objects, const QString &path, const QVariantMap &device, const QStringList &uuids)
{
    const bool listed = uuids.contains(u"00001850-0000-1000-8000-00805f9b34fb") || uuids.contains(u"0000184e-0000-1000-8000-00805f9b34fb");
    if (!listed)
        return false;
    const QVariantMap media = objects.value(adapterOf(path, device)).value(bluez::mediaInterface());
    return !media.value(QStringLiteral("SupportedUUIDs")).toStringList().contains(u"00002bc9-0000-1000-8000-00805f9b34fb", Qt::CaseInsensitive);
}

// The paired devices in object-path order; one without an address cannot be asked for.
QList<Found> paired(const Objects &objects)
{
    QList<Found> result;
    for (auto it = objects.cbegin(); it != objects.cend(); ++it) {
        const auto interface = it->constFind(bluez::deviceInterface());
        if (interface == it->cend() || !flag(*interface, QStringLiteral("Paired")))
            continue;
        const auto address = text(*interface, QStringLiteral("Address"));
        if (!address)
            continue;
        PairedDevice device;
        device.address = *address;
        device.name = displayName(*interface, device.address);
        device.connected = flag(*interface, QStringLiteral("Connected"));
        for (const QString &uuid : interface->value(QStringLiteral("UUIDs")).toStringList())
            device.uuids.append(uuid.toLower());
        device.leAudioOff = leAudioOff(objects, it.key(), *interface, device.uuids);
        // Battery1 sits on the device's object while BlueZ knows a level.
        device.battery = percentage(it->value(bluez::batteryInterface()));
        result.append(Found{it.key(), device});
    }
    return result;
}

std::optional<Found> pairedWithAddress(const Objects &objects, const QString &address)
{
    for (const auto &found : paired(objects)) {
        // The comparison is exact, case included, and a device without an address never matches.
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
    , m_mirror(std::make_unique<bluez::Mirror>(QDBusConnection::systemBus(), *m_state))
{
    m_mirror->start();
}

// Defined here, where the mirror types are complete; the header only declares them, and unique_ptr
// needs the full type to delete.
BluezBackend::~BluezBackend() = default;

bool BluezBackend::isLoaded() const
{
    return m_state->isLoaded();
}

bool BluezBackend::serviceRuns()
{
    return m_state->serviceRuns();
}

std::optional<QList<PairedDevice>> BluezBackend::pairedDevices()
{
    QList<PairedDevice> devices;
    for (const auto &found : paired(m_state->objects()))
        devices.append(found.device);
    return devices;
}

std::optional<PairedDevice> BluezBackend::pairedDevice(const QString &address)
{
    if (const auto found = pairedWithAddress(m_state->objects(), address))
        return found->device;
    return std::nullopt;
}

QCoro::Task<BluezError> BluezBackend::callDevice(QString address, QString method, BluezError alreadyDone, std::chrono::milliseconds timeout, QVariantList arguments)
{
    const auto found = pairedWithAddress(m_state->objects(), address);
    if (!found)
        co_return BluezError::UnknownObject; // nothing was asked of BlueZ
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service(), found->path, bluez::deviceInterface(), method);
    call.setArguments(arguments);
    // Resumed from the event loop even when the answer is in before the wait begins: the
    // caller's own call (a click that marks the device busy) has returned by then.
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<QDBusMessage> calling = callAwaited(QDBusConnection::systemBus(), call, timeout);
    const QDBusMessage reply = co_await calling;
    if (!alive)
        co_return BluezError::NoService; // as if BlueZ had left the bus: the caller asks no more
    // Whatever BlueZ announced before answering is in the mirror before the caller reads it.
    QCoro::Task<> catchingUp = m_mirror->caughtUp();
    co_await catchingUp;
    const BluezError error = bluezErrorFor(reply.errorName(), reply.errorMessage());
    const QString what = arguments.isEmpty() ? address : QStringLiteral("%1 of %2").arg(arguments.value(0).toString(), address);
    if (error == BluezError::None || error == alreadyDone) {
        qCInfo(lcBluetooth).noquote() << QStringLiteral("%1 %2: done").arg(method, what);
        co_return BluezError::None;
    }
    const QString named = reply.errorName().isEmpty() ? bluezErrorName(error) : reply.errorName();
    qCWarning(lcBluetooth).noquote() << QStringLiteral("%1 %2: %3 (%4)").arg(method, what, named, reply.errorMessage());
    co_return error;
}

QCoro::Task<BluezError> BluezBackend::openConnection(QString address)
{
    // Connect returns once the device's profiles are up, which takes seconds: paging alone may
    // take about 5 s before BlueZ gives up.
    QCoro::Task<BluezError> call = callDevice(address, QStringLiteral("Connect"), BluezError::AlreadyConnected, m_connectTimeout);
    co_return co_await call;
}

QCoro::Task<BluezError> BluezBackend::closeConnection(QString address)
{
    QCoro::Task<BluezError> call = callDevice(address, QStringLiteral("Disconnect"), BluezError::NotConnected, disconnectTimeout);
    co_return co_await call;
}

QCoro::Task<BluezError> BluezBackend::connectProfile(QString address, QString uuid)
{
    // AlreadyConnected is told apart: the profile is up, yet the sound server may have nothing.
    QCoro::Task<BluezError> call = callDevice(address, QStringLiteral("ConnectProfile"), BluezError::None, m_connectTimeout, {uuid});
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
    return adapterOf(found->path, objects.value(found->path).value(bluez::deviceInterface()));
}

bool BluezBackend::isControllerPowered(const QString &controller)
{
    const Objects objects = m_state->objects();
    const auto found = adapter(objects, controller);
    return found && flag(objects.value(*found).value(bluez::adapterInterface()), QStringLiteral("Powered"));
}

QCoro::Task<> BluezBackend::setControllerPowered(bool on, QString controller)
{
    const auto found = adapter(m_state->objects(), controller);
    if (!found)
        co_return; // BlueZ already said it is not there
    QDBusMessage call = QDBusMessage::createMethodCall(bluez::service(), *found, bluez::propertiesInterface(), QStringLiteral("Set"));
    call.setArguments({bluez::adapterInterface(), QStringLiteral("Powered"), QVariant::fromValue(QDBusVariant(on))});
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<QDBusMessage> calling = callAwaited(QDBusConnection::systemBus(), call, powerTimeout);
    const QDBusMessage reply = co_await calling;
    if (!alive)
        co_return;
    qCInfo(lcBluetooth).noquote() << QStringLiteral("%1 Powered=%2: %3")
                                         .arg(*found, on ? u"true" : u"false",
                                              reply.type() == QDBusMessage::ReplyMessage ? QStringLiteral("done") : reply.errorName());
    QCoro::Task<> catchingUp = m_mirror->caughtUp();
    co_await catchingUp;
}

} // namespace calmport
