#include "bluez_mirror_p.h"
#include "core/log.h"

#include <QDBusArgument>
#include <QDBusObjectPath>
#include <QDBusPendingCallWatcher>
#include <QDBusServiceWatcher>
#include <QPromise>

#include <QCoroFuture>

#include <chrono>
#include <memory>

namespace calmport::bluez {
namespace {
using namespace std::chrono_literals;

// BlueZ answers GetManagedObjects at once; this only bounds a daemon that hangs. Nothing waits
// on the load (reads give nothing until it ends), so a daemon slow to start is given time.
constexpr std::chrono::milliseconds loadTimeout = 25s;

using Interfaces = QHash<QString, QVariantMap>;

// Only what Calmport reads is kept.
QStringList keptProperties(const QString &interface)
{
    if (interface == deviceInterface())
        return {QStringLiteral("Address"), QStringLiteral("Name"),      QStringLiteral("Alias"), QStringLiteral("Paired"),
                QStringLiteral("Connected"), QStringLiteral("UUIDs"), QStringLiteral("Adapter")};
    if (interface == batteryInterface())
        return {QStringLiteral("Percentage")};
    if (interface == adapterInterface())
        return {QStringLiteral("Powered")};
    if (interface == mediaInterface())
        return {QStringLiteral("SupportedUUIDs")};
    return {};
}

// Copies over what `properties` holds of the kept names and leaves the rest of `into` alone, so a
// partial change, say Connected by itself, does not wipe Name or Paired.
void keep(const QString &interface, const QVariantMap &properties, QVariantMap &into)
{
    for (const QString &name : keptProperties(interface)) {
        if (properties.contains(name))
            into.insert(name, properties.value(name));
    }
}

// a{sv}; nothing when the argument has another shape.
std::optional<QVariantMap> readProperties(const QDBusArgument &argument)
{
    if (argument.currentSignature() != QStringLiteral("a{sv}"))
        return std::nullopt;
    QVariantMap properties;
    argument >> properties;
    return properties;
}

// a{sa{sv}}, reduced to the kept interfaces; nothing when the argument has another shape.
std::optional<Interfaces> readInterfaces(const QDBusArgument &argument)
{
    if (argument.currentSignature() != QStringLiteral("a{sa{sv}}"))
        return std::nullopt;
    Interfaces interfaces;
    argument.beginMap();
    while (!argument.atEnd()) {
        QString name;
        QVariantMap properties;
        argument.beginMapEntry();
        argument >> name >> properties;
        argument.endMapEntry();
        // interfaces[name] makes the entry even when none of its kept properties came along;
        // propertiesChanged() needs that entry to accept later values.
        if (!keptProperties(name).isEmpty())
            keep(name, properties, interfaces[name]);
    }
    argument.endMap();
    return interfaces;
}

// a{oa{sa{sv}}}; nothing when the argument has another shape.
std::optional<Objects> readObjects(const QDBusArgument &argument)
{
    if (argument.currentSignature() != QStringLiteral("a{oa{sa{sv}}}"))
        return std::nullopt;
    Objects objects;
    argument.beginMap();
    while (!argument.atEnd()) {
        QDBusObjectPath path;
        argument.beginMapEntry();
        argument >> path;
        // Continues at the shared cursor, just behind the path. Objects without a kept interface
        // are not stored.
        const auto interfaces = readInterfaces(argument);
        if (interfaces && !interfaces->isEmpty())
            objects.insert(path.path(), *interfaces);
        argument.endMapEntry();
    }
    argument.endMap();
    return objects;
}

// QtDBus leaves containers such as a{sv} undecoded in a QDBusArgument, while strings and object
// paths arrive as plain values. An index past the end or a plain value gives nothing.
std::optional<QDBusArgument> argumentAt(const QDBusMessage &message, int index)
{
    const QVariantList arguments = message.arguments();
    if (index >= arguments.size() || arguments.at(index).userType() != qMetaTypeId<QDBusArgument>())
        return std::nullopt;
    return arguments.at(index).value<QDBusArgument>();
}

} // namespace

Objects MirrorState::objects() const
{
    return m_objects;
}

bool MirrorState::isLoaded() const
{
    return m_loaded;
}

bool MirrorState::serviceRuns() const
{
    return m_serviceRuns;
}

void MirrorState::setServiceRuns(bool runs)
{
    m_serviceRuns = runs;
}

void MirrorState::setObjects(Objects objects)
{
    m_objects = std::move(objects);
    Q_EMIT m_changes.changed();
}

void MirrorState::update(const std::function<void(Objects &)> &change)
{
    change(m_objects);
    Q_EMIT m_changes.changed();
}

void MirrorState::markLoaded()
{
    m_loaded = true;
    Q_EMIT m_changes.changed();
}

Mirror::Mirror(QDBusConnection bus, MirrorState &state) : m_bus(std::move(bus)), m_state(state) {}

void Mirror::start()
{
    if (!m_bus.isConnected()) {
        reportAbsent(QStringLiteral("there is no system bus"));
        m_state.markLoaded();
        return;
    }
    // Subscribe first, so nothing announced between the load and the subscription is lost.
    m_bus.connect(service(), QStringLiteral("/"), objectManagerInterface(), QStringLiteral("InterfacesAdded"), this,
                  SLOT(interfacesAdded(QDBusMessage)));
    m_bus.connect(service(), QStringLiteral("/"), objectManagerInterface(), QStringLiteral("InterfacesRemoved"), this,
                  SLOT(interfacesRemoved(QDBusMessage)));
    // One match per interface kept, on the signal's first argument: the bus drops the rest
    // (media transports and players change all the time during playback) before they reach us.
    for (const QString &interface : {deviceInterface(), batteryInterface(), adapterInterface(), mediaInterface()})
        m_bus.connect(service(), QString(), propertiesInterface(), QStringLiteral("PropertiesChanged"), {interface}, QString(), this,
                      SLOT(propertiesChanged(QDBusMessage)));
    auto *watcher = new QDBusServiceWatcher(service(), m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    QObject::connect(watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, &Mirror::ownerChanged);
    load();
}

// Awaited on the mirror's event loop. Qt can hand over the answer after announcements BlueZ
// sent later, so those that come while it is awaited are applied again on top of it (each sets
// or removes values, so one older than the answer changes nothing). A later load supersedes.
void Mirror::load()
{
    m_sinceRequest.emplace();
    const QDBusMessage call = QDBusMessage::createMethodCall(service(), QStringLiteral("/"), objectManagerInterface(),
                                                             QStringLiteral("GetManagedObjects"));
    // Answered on the mirror's loop, which meanwhile applies announcements.
    auto *answer = new QDBusPendingCallWatcher(m_bus.asyncCall(call, int(loadTimeout.count())), this);
    const quint64 load = ++m_loads;
    connect(answer, &QDBusPendingCallWatcher::finished, this, [this, answer, load] {
        answer->deleteLater();
        if (load == m_loads) // else BlueZ left or restarted since: a newer load answers
            loaded(answer->reply());
    });
}

void Mirror::loaded(const QDBusMessage &reply)
{
    const std::vector<Change> since = std::exchange(m_sinceRequest, std::nullopt).value_or(std::vector<Change>{});
    m_state.setServiceRuns(reply.type() == QDBusMessage::ReplyMessage);
    if (reply.type() != QDBusMessage::ReplyMessage) {
        m_state.setObjects({});
        reportAbsent(reply.errorName());
    } else {
        m_absent.hush();
        const auto argument = argumentAt(reply, 0);
        Objects objects = argument ? readObjects(*argument).value_or(Objects{}) : Objects{};
        for (const Change &change : since)
            change(objects);
        m_state.setObjects(std::move(objects));
    }
    m_state.markLoaded();
}

void Mirror::apply(Change change)
{
    m_state.update(change);
    if (m_sinceRequest)
        m_sinceRequest->push_back(std::move(change));
}

void Mirror::reportAbsent(const QString &why)
{
    if (m_absent.isNews())
        qCWarning(lcBluetooth).noquote() << QStringLiteral("BlueZ is not available (%1): no Bluetooth devices until it starts").arg(why);
}

void Mirror::interfacesAdded(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    const auto interfaces = argumentAt(message, 1);
    if (arguments.isEmpty() || !interfaces)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const auto added = readInterfaces(*interfaces);
    if (path.isEmpty() || !added || added->isEmpty())
        return;
    apply([path, added = *added](Objects &objects) {
        Interfaces &entry = objects[path];
        for (auto it = added.cbegin(); it != added.cend(); ++it)
            entry.insert(it.key(), it.value());
    });
}

void Mirror::interfacesRemoved(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    if (arguments.size() < 2)
        return;
    const QString path = arguments.at(0).value<QDBusObjectPath>().path();
    const QStringList removed = arguments.at(1).toStringList();
    apply([path, removed](Objects &objects) {
        auto found = objects.find(path);
        if (found == objects.end())
            return;
        for (const QString &name : removed)
            found->remove(name);
        if (found->isEmpty())
            objects.erase(found);
    });
}

void Mirror::propertiesChanged(const QDBusMessage &message)
{
    const QVariantList arguments = message.arguments();
    const auto changedArgument = argumentAt(message, 1);
    if (arguments.size() < 3 || !changedArgument)
        return;
    // The bus filters by interface already; this holds for a peer that sends to us directly.
    const QString interface = arguments.at(0).toString();
    if (keptProperties(interface).isEmpty())
        return;
    const auto changed = readProperties(*changedArgument);
    if (!changed)
        return;
    const QStringList invalidated = arguments.at(2).toStringList();
    apply([path = message.path(), interface, changed = *changed, invalidated](Objects &objects) {
        auto found = objects.find(path);
        if (found == objects.end() || !found->contains(interface))
            return; // not announced yet: the load or InterfacesAdded brings it whole
        QVariantMap &properties = (*found)[interface];
        keep(interface, changed, properties);
        for (const QString &name : invalidated)
            properties.remove(name);
    });
}

void Mirror::ownerChanged(const QString &, const QString &, const QString &newOwner)
{
    // BlueZ left or restarted: what it announced before is void.
    m_state.setObjects({});
    m_state.setServiceRuns(false);
    if (newOwner.isEmpty()) {
        ++m_loads; // a load still waiting would answer for the one that left
        m_sinceRequest.reset();
        reportAbsent(QStringLiteral("it left the system bus"));
        m_state.markLoaded();
    } else {
        load();
    }
}

QCoro::Task<> Mirror::caughtUp()
{
    const auto promise = std::make_shared<QPromise<void>>();
    QFuture<void> done = promise->future();
    promise->start();
    QMetaObject::invokeMethod(this, [promise] { promise->finish(); }, Qt::QueuedConnection);
    co_await done;
}

} // namespace calmport::bluez
