#include "history_log.h"

#include "clock.h"
#include "settings.h"
#include "settings_keys.h"

namespace calmport {
namespace {

QList<LogEntry> savedLog(const Settings &settings)
{
    const auto stored = settings.data(SettingsKeys::log);
    if (!stored)
        return {};
    return History::decode(*stored).value_or(QList<LogEntry>{});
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
    while (m_log.size() > History::logLimit)
        m_log.removeLast();
    Q_EMIT logChanged();
    m_settings.setObject(SettingsKeys::log, QVariant(History::encode(m_log)));
}

} // namespace calmport
