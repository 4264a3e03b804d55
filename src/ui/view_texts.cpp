#include "view_texts.h"

#include <QLocale>

namespace calmport::ViewText {

QString lastResult(const LogEntry &entry)
{
    return QLocale().toString(entry.date.toLocalTime().time(), QLocale::ShortFormat) + QStringLiteral("  ") + entry.text;
}

QString update(const Release &release, bool failed, const QString &webHost)
{
    if (failed)
        return QStringLiteral("Update failed. Try again, or download it from ") + webHost + u'.';
    return QStringLiteral("Version ") + release.version + QStringLiteral(" is available");
}

QString connection(bool connected, bool busy)
{
    if (busy)
        return QStringLiteral("Working...");
    return connected ? QStringLiteral("Connected") : QStringLiteral("Connect");
}

} // namespace calmport::ViewText
