/*
 * Converts history lines to compact JSON and back. Both directions count dates from
 * referenceDate(), so changing it would shift the dates already stored. Decoding goes entry by
 * entry: decode() passes each array element to decodeEntry() and counts the ones it refuses, so
 * one bad line does not cost the others.
 */
#include "history.h"

#include "lenient_json.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QTimeZone>

#include <cmath>

namespace calmport::History {
namespace {

// About 10,000 years either way from the reference date.
constexpr double maxSeconds = 10'000.0 * 366 * 86'400;

} // namespace

QDateTime referenceDate()
{
    return QDateTime(QDate(2001, 1, 1), QTime(0, 0), QTimeZone::utc());
}

QByteArray encode(const QList<LogEntry> &log)
{
    const QDateTime reference = referenceDate();
    QJsonArray array;
    for (const LogEntry &entry : log) {
        // Milliseconds survive as the fraction: 1,500 ms after the reference date is stored as
        // 1.5, and an earlier moment is negative.
        const double seconds = double(reference.msecsTo(entry.date)) / 1000.0;
        array.append(QJsonObject{
            {QStringLiteral("id"), entry.id.toString(QUuid::WithoutBraces).toUpper()},
            {QStringLiteral("date"), seconds},
            {QStringLiteral("text"), entry.text},
        });
    }
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

namespace {

std::optional<LogEntry> decodeEntry(const QJsonValue &value, bool repaired)
{
    // In a repaired document a replacement character anywhere in the entry, even under a key not
    // read below, drops it.
    if (!value.isObject() || (repaired && holdsRepair(value)))
        return std::nullopt;
    const QJsonObject object = value.toObject();
    const QJsonValue id = object.value(QStringLiteral("id"));
    const QJsonValue date = object.value(QStringLiteral("date"));
    const QJsonValue text = object.value(QStringLiteral("text"));
    if (!id.isString() || !date.isDouble() || !text.isString())
        return std::nullopt;
    const QString idText = id.toString();
    const QUuid uuid = QUuid::fromString(idText);
    // A text that does not parse gives a null id. The length check also refuses the form in braces
    // (38 characters), leaving the one encode() writes.
    if (uuid.isNull() || idText.size() != 36)
        return std::nullopt;
    // Only moments in four-digit years: anything else was never written by a history.
    const double seconds = date.toDouble();
    // Checked before the multiplication below, so the milliseconds stay near 3.2e14 at most and
    // fit 64 bits. The negated form would refuse NaN too.
    if (!(std::abs(seconds) <= maxSeconds))
        return std::nullopt;
    const QDateTime when = referenceDate().addMSecs(qRound64(seconds * 1000.0));
    // The bound above still lets through years up to about 12,000, so the year is checked itself.
    if (!when.isValid() || when.date().year() < 1 || when.date().year() > 9999)
        return std::nullopt;
    return LogEntry{uuid, when, text.toString()};
}

} // namespace

std::optional<Decoded> decode(const QByteArray &json)
{
    const LenientJson parsed = parseLenient(json);
    if (!parsed.document.isArray())
        return std::nullopt;
    Decoded decoded;
    for (const QJsonValue &value : parsed.document.array()) {
        if (auto entry = decodeEntry(value, parsed.repaired))
            decoded.entries.append(*entry);
        else
            ++decoded.dropped;
    }
    return decoded;
}

} // namespace calmport::History
