#pragma once
// Private to the BlueZ backend: the D-Bus side of it.


#include "bluetooth_backend.h"

#include "core/say_once.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QHash>
#include <QMap>
#include <QObject>
#include <QVariantMap>

#include <QCoroTask>

#include <functional>
#include <optional>
#include <vector>

namespace calmport::bluez {

inline QString service() { return QStringLiteral("org.bluez"); }
inline QString deviceInterface() { return QStringLiteral("org.bluez.Device1"); }
inline QString adapterInterface() { return QStringLiteral("org.bluez.Adapter1"); }
inline QString batteryInterface() { return QStringLiteral("org.bluez.Battery1"); }
inline QString mediaInterface() { return QStringLiteral("org.bluez.Media1"); }
inline QString propertiesInterface() { return QStringLiteral("org.freedesktop.DBus.Properties"); }
inline QString objectManagerInterface() { return QStringLiteral("org.freedesktop.DBus.ObjectManager"); }

// Object path -> interface -> properties, as BlueZ last announced them.
using Objects = QMap<QString, QHash<QString, QVariantMap>>;

// What the mirror knows. Every change is announced through `changes` once it can be read.
class MirrorState
{
public:
    explicit MirrorState(BluetoothChanges &changes) : m_changes(changes) {}

    // A copy of the objects; empty until the first load has ended.
    Objects objects() const;
    bool isLoaded() const;
    // BlueZ answered the latest load, and has not left the bus since.
    bool serviceRuns() const;

    void setObjects(Objects objects);
    void setServiceRuns(bool runs);
    void update(const std::function<void(Objects &)> &change);
    void markLoaded();

private:
    BluetoothChanges &m_changes;
    bool m_loaded = false;
    bool m_serviceRuns = false;
    Objects m_objects;
};

// Keeps MirrorState current from BlueZ's announcements, on the thread that made it (the main
// thread): Qt's D-Bus thread hands it the announcements in the order BlueZ sent them, but not
// always in order with a call's answer. An idle thread of its own would only cost memory.
class Mirror final : public QObject
{
    Q_OBJECT

public:
    Mirror(QDBusConnection bus, MirrorState &state);

    // Subscribes, then asks for everything BlueZ has; the answer comes on the mirror's loop.
    void start();
    // Resolves once the mirror has handled every announcement delivered before this call.
    QCoro::Task<> caughtUp();

private Q_SLOTS:
    void interfacesAdded(const QDBusMessage &message);
    void interfacesRemoved(const QDBusMessage &message);
    void propertiesChanged(const QDBusMessage &message);
    void ownerChanged(const QString &name, const QString &oldOwner, const QString &newOwner);

private:
    void load();
    void loaded(const QDBusMessage &reply);
    void reportAbsent(const QString &why);
    using Change = std::function<void(Objects &)>;
    // Applies an announcement, and keeps it for the answer to a load still awaited.
    void apply(Change change);

    QDBusConnection m_bus;
    MirrorState &m_state;
    SayOnce m_absent; // BlueZ told absent until it answers
    quint64 m_loads = 0; // the latest load's number
    std::optional<std::vector<Change>> m_sinceRequest; // while the latest load is awaited
};

} // namespace calmport::bluez
