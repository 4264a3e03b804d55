#pragma once

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusVariant>
#include <QImage>
#include <QProcess>
#include <QStringList>

// What a test sees of the sway desktop of tests/harness/run-with.sh --sway: the screen and
// the items of waybar's tray.
namespace calmport::test {

// The whole screen, as grim takes it; null when it fails.
inline QImage desktop()
{
    QProcess grim;
    grim.start(QStringLiteral("grim"), {QStringLiteral("-")});
    if (!grim.waitForFinished(30000) || grim.exitCode() != 0)
        return {};
    return QImage::fromData(grim.readAllStandardOutput(), "PNG").convertToFormat(QImage::Format_RGB32);
}

// The StatusNotifierItems waybar's watcher knows.
inline QStringList registeredItems()
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.kde.StatusNotifierWatcher"), QStringLiteral("/StatusNotifierWatcher"),
                                                       QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Get"));
    call << QStringLiteral("org.kde.StatusNotifierWatcher") << QStringLiteral("RegisteredStatusNotifierItems");
    const QDBusReply<QDBusVariant> reply = QDBusConnection::sessionBus().call(call);
    return reply.isValid() ? reply.value().variant().toStringList() : QStringList();
}

// The item the watcher lists for the process `pid`, as "service/path"; empty while none.
// GNOME's AppIndicator extension lists "service@/path", or the service alone for an item at
// the usual path.
inline QString itemOf(qint64 pid)
{
    for (const QString &listed : registeredItems()) {
        const QString item = listed.contains(u'/') ? listed : listed + QStringLiteral("/StatusNotifierItem");
        const qsizetype slash = item.indexOf(u'/');
        const QString service = item.left(slash).chopped(item.left(slash).endsWith(u'@') ? 1 : 0);
        if (QDBusConnection::sessionBus().interface()->servicePid(service).value() == pid)
            return service + item.mid(slash);
    }
    return {};
}

} // namespace calmport::test
