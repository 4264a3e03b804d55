#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QString>
#include <QUuid>

#include <optional>

namespace calmport {

// One history line.
struct LogEntry
{
    QUuid id;
    QDateTime date;
    QString text;

    friend bool operator==(const LogEntry &, const LogEntry &) = default;
};

namespace History {
inline constexpr int logLimit = 50;

// Stored form: a JSON array, newest first, of {"id": upper-case UUID, "date": seconds since
// 2001-01-01 UTC, "text"}. Any entry that does not fit the shape makes the whole list undecodable.
QByteArray encode(const QList<LogEntry> &log);
std::optional<QList<LogEntry>> decode(const QByteArray &json);

// Reference date of the stored "date" member.
QDateTime referenceDate();
} // namespace History

} // namespace calmport
