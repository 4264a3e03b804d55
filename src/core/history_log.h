#pragma once

#include "fix_outcome.h"
#include "history.h"

#include <QList>
#include <QObject>
#include <QString>

namespace calmport {

class Clock;
class Settings;

// The history the user reads: lines written by the fixes and by the devices' connections,
// newest first, kept to History::logLimit and stored under "log" after each line. Lives on the
// main thread; `log` notifies on each line.
class HistoryLog final : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QList<calmport::LogEntry> log READ log NOTIFY logChanged)

public:
    // Starts from the stored lines: a line that does not decode is dropped, a stored value that
    // is no list or far too long reads as none; each is logged.
    HistoryLog(Settings &settings, Clock &clock, QObject *parent = nullptr);

    QList<LogEntry> log() const { return m_log; }
    void record(const QString &text);
    // "OK - ..." or "Failed - ...", after "`about`: " where one is given; returns the line.
    QString record(const FixOutcome &outcome, const QString &about = {});

Q_SIGNALS:
    void logChanged();

private:
    Settings &m_settings;
    Clock &m_clock;
    QList<LogEntry> m_log;
};

} // namespace calmport
