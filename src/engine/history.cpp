/*
 * Turns the history log into compact JSON and back. Dates travel as seconds relative to a fixed
 * reference instant that both directions share, so the two must change together. Decoding is all
 * or nothing: one malformed entry rejects the whole log, while an empty array is a valid empty
 * log.
 */
#include "history.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

namespace calmport::History {

// Midnight UTC on 1 January 2001 is zero, so midnight a day later is stored as 86400. Moving it
// would shift every date already stored.
QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QByteArray encode(const QList<LogEntry> &log)
{
    const QDateTime reference = referenceDate();
    QJsonArray array;
    for (const LogEntry &entry : log) {
        const double seconds = double(reference.msecsTo(entry.date)) / 1000.0;
        array.append(QJsonObject{
            {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("date"), seconds},
            {QStringLiteral("text"), entry.text},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<LogEntry>> decode(const QByteArray &json)
{
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(json, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    const QDateTime reference = referenceDate();
    QList<LogEntry> log;
    for (const QJsonValue &value : document.array()) {
        if (!value.isObject())
            return std::nullopt;
        const QJsonObject object = value.toObject();
        const QJsonValue id = object.value(QStringLiteral("id"));
        const QJsonValue date = object.value(QStringLiteral("date"));
        const QJsonValue text = object.value(QStringLiteral("text"));
        if (!id.isString() || !date.isDouble() || !text.isString())
            return std::nullopt;
        const QString idText = id.toString();
        const QUuid uuid = QUuid::fromString(idText);
        // Text that doesn't parse gives a null id. The length check also refuses the braced form
        // of 38 characters, which fromString() accepts but encode() never writes.
        if (uuid.isNull() || idText.size() != 36)
            return std::nullopt;
        // Rounded, not truncated: 1.001 * 1000.0 comes out just below 1001 and would lose a
        // millisecond.
        const qint64 msecs = qRound64(date.toDouble() * 1000.0);
        log.append(LogEntry{uuid, reference.addMSecs(msecs), text.toString()});
    }
    return log;
}

} // namespace calmport::History
