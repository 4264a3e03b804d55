#include "view_texts.h"

#include <QLocale>

namespace calmport::ViewText {

QString lastResult(const LogEntry &entry)
{
    return QLocale().toString(entry.date.toLocalTime().time(), QLocale::ShortFormat) + QStringLiteral("  ") + entry.text;
}

QString calm(bool fixing)
{
    return fixing ? QStringLiteral("Working...") : QStringLiteral("No problems detected");
}

QString fixCount(qint64 count)
{
    return QString::number(count) + QStringLiteral(" fixed");
}

QString update(const Release &release, bool failed, const QString &webHost)
{
    if (failed)
        return QStringLiteral("Update failed. Try again, or download it from ") + webHost + u'.';
    return QStringLiteral("Version ") + release.version + QStringLiteral(" is available");
}

QString updateButton(bool updating)
{
    return updating ? QStringLiteral("Updating...") : QStringLiteral("Update");
}

QString connection(bool connected, bool busy)
{
    if (busy)
        return QStringLiteral("Working...");
    return connected ? QStringLiteral("Connected") : QStringLiteral("Connect");
}

QString connectionHint(bool connected)
{
    return connected ? QStringLiteral("Click to disconnect") : QStringLiteral("Click to connect");
}

QString deviceLabel(const Peer &peer)
{
    if (!peer.battery)
        return peer.name;
    return peer.name + QStringLiteral(" · ") + QString::number(*peer.battery) + u'%';
}

QString deviceHint(const Peer &peer)
{
    const QString hint = connectionHint(peer.connected);
    return peer.connected && !peer.mode.isEmpty() ? peer.mode + u'\n' + hint : hint;
}

QString trayTooltip(const QList<Peer> &devices)
{
    QStringList lines{QStringLiteral("Calmport")};
    for (const Peer &peer : devices) {
        if (peer.connected)
            lines.append(deviceLabel(peer));
    }
    return lines.join(u'\n');
}

} // namespace calmport::ViewText
