/*
 * Keeps the history in memory and writes the whole list to the settings with each new line. The
 * constructor fills it through savedLog(), which falls back to an empty list when the stored value
 * cannot be used. Both record() overloads meet in the one that takes a text.
 */
#include "history_log.h"

#include "clock.h"
#include "log.h"
#include "settings.h"
#include "settings_keys.h"

namespace calmport {
namespace {

QList<LogEntry> savedLog(const Settings &settings)
{
    const auto stored = settings.data(SettingsKeys::log);
    if (!stored)
        return {};
    // The size is checked before decoding, so an oversized value is never parsed.
    if (stored->size() > History::storedLimit) {
        qCWarning(lcSettings).noquote() << "the stored history holds" << stored->size() << "bytes, more than the"
                                        << History::storedLimit << "a history ever writes; starting an empty one";
        return {};
    }
    const auto decoded = History::decode(*stored);
    if (!decoded) {
        qCWarning(lcSettings) << "the stored history is not a list of lines; starting an empty one";
        return {};
    }
    // The store is left as it is here; dropped lines vanish from it with the next record().
    if (decoded->dropped > 0)
        qCWarning(lcSettings) << "dropped" << decoded->dropped << "unreadable history lines and kept" << decoded->entries.size();
    return decoded->entries;
}

} // namespace

HistoryLog::HistoryLog(Settings &settings, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_clock(clock)
    , m_log(savedLog(settings))
{
}

void HistoryLog::record(const QString &text)
{
    m_log.prepend(LogEntry{QUuid::createUuid(), m_clock.now(), text});
    // A loop, since the stored list may be over the limit: 60 loaded lines become 61, and 11 go.
    while (m_log.size() > History::logLimit)
        m_log.removeLast();
    // Listeners called directly find the new line in log() while the settings still hold the old
    // list.
    Q_EMIT logChanged();
    m_settings.setObject(SettingsKeys::log, QVariant(History::encode(m_log)));
}

QString HistoryLog::record(const FixOutcome &outcome, const QString &about)
{
    const QString line = about.isEmpty() ? outcome.message() : about + QStringLiteral(": ") + outcome.message();
    record(line);
    return line;
}

} // namespace calmport
