/*
 * Ejects a volume over D-Bus, working from a single snapshot of the objects UDisks2 manages. The
 * object whose mount points include the wanted path is unmounted first, then the loop device or
 * drive behind it is released. A failed call ends the work with false and nothing is mounted
 * again, so false can also mean that the volume is already unmounted.
 */
#include "udisks_ejector.h"

#include <QDBusArgument>
#include <QDBusMessage>
#include <QDBusMetaType>
#include <QDBusObjectPath>
#include <QMap>
#include <QVariantMap>

namespace calmport {
namespace {

const QString service = QStringLiteral("org.freedesktop.UDisks2");
const QString managerPath = QStringLiteral("/org/freedesktop/UDisks2");
const QString filesystemInterface = QStringLiteral("org.freedesktop.UDisks2.Filesystem");
const QString blockInterface = QStringLiteral("org.freedesktop.UDisks2.Block");
const QString partitionInterface = QStringLiteral("org.freedesktop.UDisks2.Partition");
const QString loopInterface = QStringLiteral("org.freedesktop.UDisks2.Loop");
const QString driveInterface = QStringLiteral("org.freedesktop.UDisks2.Drive");

using Interfaces = QMap<QString, QVariantMap>;
using ManagedObjects = QMap<QDBusObjectPath, Interfaces>;

// Error replies and timeouts both arrive as something other than a ReplyMessage and become
// nothing. Each call may wait 25 seconds, so the three that eject() makes can block for about 75.
std::optional<QDBusMessage> call(const QDBusConnection &bus, const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage message = QDBusMessage::createMethodCall(service, path, interface, method);
    message.setArguments(arguments);
    const QDBusMessage reply = bus.call(message, QDBus::Block, int(UDisksEjector::callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage)
        return std::nullopt;
    return reply;
}

// No authentication dialog may pop up for a background clean-up.
QVariantMap quietOptions()
{
    return {{QStringLiteral("auth.no_user_interaction"), true}};
}

// D-Bus has no empty object path, so "/" stands for "none" and is turned into an empty string for
// the callers to test.
QString objectPath(const QVariant &value)
{
    const QString path = value.value<QDBusObjectPath>().path();
    return path == QStringLiteral("/") ? QString() : path;
}

bool mountedAt(const Interfaces &interfaces, const QByteArray &mountPoint)
{
    // An object without the Filesystem interface gives an invalid variant here, which the next
    // test turns into "not mounted".
    const QVariant points = interfaces.value(filesystemInterface).value(QStringLiteral("MountPoints"));
    if (!points.canConvert<QDBusArgument>())
        return false;
    // UDisks2 keeps each mount point as a byte string with a terminating zero.
    for (QByteArray point : qdbus_cast<QByteArrayList>(points)) {
        while (point.endsWith('\0'))
            point.chop(1);
        if (point == mountPoint)
            return true;
    }
    return false;
}

} // namespace

UDisksEjector::UDisksEjector(QDBusConnection bus)
    : m_bus(std::move(bus))
{
    qDBusRegisterMetaType<Interfaces>();
    qDBusRegisterMetaType<ManagedObjects>();
}

bool UDisksEjector::eject(const QString &mountPoint)
{
    const auto listed = call(m_bus, managerPath, QStringLiteral("org.freedesktop.DBus.ObjectManager"), QStringLiteral("GetManagedObjects"), {});
    if (!listed || listed->arguments().isEmpty())
        return false;
    const ManagedObjects objects = qdbus_cast<ManagedObjects>(listed->arguments().constFirst());

    const QByteArray wanted = mountPoint.toUtf8();
    for (auto it = objects.begin(); it != objects.end(); ++it) {
        if (!mountedAt(it.value(), wanted))
            continue;
        const QString block = it.key().path();
        // Unmounting comes first: if it fails, the loop device and the drive are left alone.
        if (!call(m_bus, block, filesystemInterface, QStringLiteral("Unmount"), {quietOptions()}))
            return false;

        // A mounted image file: free its loop device (the partition table's one for a partition).
        QString loop = it.value().contains(loopInterface) ? block : QString();
        // A partition does not carry the Loop interface itself. If loop0p1 is mounted, its Table
        // leads to loop0, and that is the object to delete.
        if (loop.isEmpty()) {
            const QString table = objectPath(it.value().value(partitionInterface).value(QStringLiteral("Table")));
            if (!table.isEmpty() && objects.value(QDBusObjectPath(table)).contains(loopInterface))
                loop = table;
        }
        if (!loop.isEmpty())
            return call(m_bus, loop, loopInterface, QStringLiteral("Delete"), {quietOptions()}).has_value();

        const QString drive = objectPath(it.value().value(blockInterface).value(QStringLiteral("Drive")));
        // With neither a loop device nor a drive, the unmount was all there was to do.
        if (drive.isEmpty())
            return true;
        return call(m_bus, drive, driveInterface, QStringLiteral("Eject"), {quietOptions()}).has_value();
    }
    // Reached only when no object in the snapshot lists the mount point.
    return false;
}

} // namespace calmport
