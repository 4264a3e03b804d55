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
// 2001-01-01 UTC, "text"}. An entry that does not fit the shape is dropped and counted; a value
// that is no array at all does not decode.
struct Decoded
{
    QList<LogEntry> entries;
    int dropped = 0;
};
QByteArray encode(const QList<LogEntry> &log);
std::optional<Decoded> decode(const QByteArray &json);

// Fifty lines of the longest texts Calmport writes take a few kilobytes; a stored value far
// beyond that was not written by a history and is not read.
inline constexpr qsizetype storedLimit = 1024 * 1024;

// Reference date of the stored "date" member.
QDateTime referenceDate();
} // namespace History

} // namespace calmport
