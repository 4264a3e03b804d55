/*
 * Turns plain values into the short strings that several views show. The functions keep no state,
 * so a view has to call again after a value changes. The device texts build on each other: the
 * tooltip uses the label, and the hint uses the connection hint.
 */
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
    // Failure wins over the version: the release is still passed in but goes unnamed.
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
    // Busy hides the connection state, whichever way it is changing.
    if (busy)
        return QStringLiteral("Working...");
    return connected ? QStringLiteral("Connected") : QStringLiteral("Connect");
}

QString connectionHint(bool connected)
{
    return connected ? QStringLiteral("Click to disconnect") : QStringLiteral("Click to connect");
}

QString deviceLabel(const DeviceRow &row)
{
    // Tests for a reading, not its value: a battery at 0 still shows "0%".
    if (!row.battery)
        return row.name;
    return row.name + QStringLiteral(" · ") + QString::number(*row.battery) + u'%';
}

QString deviceHint(const DeviceRow &row)
{
    const QString hint = connectionHint(row.connected);
    // The mode goes above the hint, and a disconnected device's mode is left out.
    return row.connected && !row.mode.isEmpty() ? row.mode + u'\n' + hint : hint;
}

QString trayTooltip(const QList<DeviceRow> &devices)
{
    // The program's name comes first, so the tooltip has one line even with no device connected.
    QStringList lines{QStringLiteral("Calmport")};
    for (const DeviceRow &row : devices) {
        if (row.connected)
            lines.append(deviceLabel(row));
    }
    return lines.join(u'\n');
}

} // namespace calmport::ViewText
