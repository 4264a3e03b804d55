/*
 * Keeps typed values in memory and mirrors them to one tagged JSON file. Construction loads that
 * file once and splits its entries into decoded values and undecodable ones kept as raw JSON. The
 * typed setters go through setObject, which checks the type, brings the value to its in-memory
 * form and saves under the mutex; a save merges both maps and replaces the whole file. The typed
 * getters go through object, which takes the same mutex. If loading ends with m_writable false,
 * later changes live in memory only.
 */
#include "settings.h"
#include "log.h"

#include "atomic_file.h"
#include "bounded_read.h"
#include "lenient_json.h"

#include <QFile>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMutexLocker>
#include <QStandardPaths>

namespace calmport {
namespace {

// decodeFile refuses a file whose format field differs from this text, and load then moves it
// aside. Changing the text would therefore start existing users on empty settings.
const QString formatTag = QStringLiteral("calmport-settings-1");

// Each value carries its type so byte data, dates and integers survive the round trip.
QJsonValue encodeValue(const QVariant &value)
{
    switch (value.typeId()) {
    case QMetaType::Bool:
        return QJsonObject{{QStringLiteral("bool"), value.toBool()}};
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::LongLong:
    case QMetaType::ULongLong:
        // Integers travel as decimal text, so 42 becomes {"int": "42"}. JSON numbers are doubles
        // to many readers and stop being exact above 2^53, while text keeps the full 64 bits.
        return QJsonObject{{QStringLiteral("int"), QString::number(value.toLongLong())}};
    case QMetaType::Double:
        return QJsonObject{{QStringLiteral("real"), value.toDouble()}};
    case QMetaType::QString:
        return QJsonObject{{QStringLiteral("string"), value.toString()}};
    case QMetaType::QStringList:
    case QMetaType::QVariantList: {
        QJsonArray array;
        // toList also turns a QStringList into variants, so both list types are written alike,
        // with a tag on every element.
        for (const QVariant &element : value.toList())
            array.append(encodeValue(element));
        return QJsonObject{{QStringLiteral("array"), array}};
    }
    case QMetaType::QVariantMap: {
        QJsonObject dict;
        const QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            dict.insert(it.key(), encodeValue(it.value()));
        return QJsonObject{{QStringLiteral("dict"), dict}};
    }
    case QMetaType::QByteArray:
        return QJsonObject{{QStringLiteral("data"), QString::fromLatin1(value.toByteArray().toBase64())}};
    case QMetaType::QDateTime:
        // Converted to UTC so the text names one moment whatever the local zone. A local time
        // therefore comes back as the same moment in UTC.
        return QJsonObject{{QStringLiteral("date"), value.toDateTime().toUTC().toString(Qt::ISODateWithMs)}};
    default:
        // Undefined is the mark for a type that cannot be stored; isStorable tests for it.
        return QJsonValue::Undefined;
    }
}

// Reverses encodeValue. Nothing is returned for an unknown tag or for content that does not fit
// its tag, and decodeFile then keeps the stored JSON untouched.
std::optional<QVariant> decodeValue(const QJsonValue &json)
{
    // An encoded value is an object with exactly one member, whose key is the type tag. A bare 5
    // or an object with two members is refused.
    if (!json.isObject() || json.toObject().size() != 1)
        return std::nullopt;
    const QJsonObject object = json.toObject();
    const QString tag = object.begin().key();
    const QJsonValue v = object.begin().value();
    if (tag == QLatin1String("bool") && v.isBool())
        return QVariant(v.toBool());
    if (tag == QLatin1String("int") && v.isString()) {
        bool ok = false;
        // ok turns false for text that is not a number or does not fit in 64 signed bits; the
        // entry is then undecodable instead of a wrong 0.
        const qint64 number = v.toString().toLongLong(&ok);
        return ok ? std::optional<QVariant>(QVariant(number)) : std::nullopt;
    }
    if (tag == QLatin1String("real") && v.isDouble())
        return QVariant(v.toDouble());
    if (tag == QLatin1String("string") && v.isString())
        return QVariant(v.toString());
    if (tag == QLatin1String("array") && v.isArray()) {
        QVariantList list;
        for (const QJsonValue &element : v.toArray()) {
            auto decoded = decodeValue(element);
            // One bad element refuses the whole list. A shortened list would look valid and
            // overwrite the stored one at the next save.
            if (!decoded)
                return std::nullopt;
            list.append(*decoded);
        }
        return QVariant(list);
    }
    if (tag == QLatin1String("dict") && v.isObject()) {
        QVariantMap map;
        const QJsonObject dict = v.toObject();
        for (auto it = dict.begin(); it != dict.end(); ++it) {
            auto decoded = decodeValue(it.value());
            if (!decoded)
                return std::nullopt;
            map.insert(it.key(), *decoded);
        }
        return QVariant(map);
    }
    if (tag == QLatin1String("data") && v.isString()) {
        // Strict decoding is asked for because the default skips invalid characters and would give
        // back different bytes without a word.
        auto result = QByteArray::fromBase64Encoding(v.toString().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
        return result ? std::optional<QVariant>(QVariant(*result)) : std::nullopt;
    }
    if (tag == QLatin1String("date") && v.isString()) {
        const QDateTime date = QDateTime::fromString(v.toString(), Qt::ISODateWithMs);
        // Only what a write can give back: a valid moment within four-digit years.
        if (!date.isValid() || date.toUTC().date().year() < 1 || date.toUTC().date().year() > 9999)
            return std::nullopt;
        return QVariant(date);
    }
    return std::nullopt;
}

// What a file holds: the values this version understands, and the others kept as they were
// stored so a write never drops them.
struct Decoded
{
    QVariantMap values;
    QJsonObject kept;
    qsizetype notUtf8 = 0; // values kept for bytes that are not UTF-8
};

std::optional<Decoded> decodeFile(const QByteArray &bytes)
{
    const LenientJson parsed = parseLenient(bytes);
    if (!parsed.document.isObject())
        return std::nullopt;
    const QJsonObject root = parsed.document.object();
    // Without the right format text and a values object nothing in the file can be relied on, so
    // it is refused whole rather than entry by entry.
    if (root.value(QStringLiteral("format")).toString() != formatTag || !root.value(QStringLiteral("values")).isObject())
        return std::nullopt;
    Decoded decoded;
    const QJsonObject stored = root.value(QStringLiteral("values")).toObject();
    for (auto it = stored.begin(); it != stored.end(); ++it) {
        // U+FFFD in a key counts as damage only if the parser had to repair this file; in a file
        // that was valid UTF-8 it is an ordinary character.
        const bool spoilt = parsed.repaired && (it.key().contains(QChar::ReplacementCharacter) || holdsRepair(it.value()));
        decoded.notUtf8 += spoilt ? 1 : 0;
        // One value a newer version, a hand edit or a damaged disk left behind costs only that value.
        auto value = spoilt ? std::nullopt : decodeValue(it.value());
        // An entry ends in exactly one of the two maps, and setObject keeps it that way.
        if (value)
            decoded.values.insert(it.key(), *value);
        else
            decoded.kept.insert(it.key(), it.value());
    }
    return decoded;
}

QString asideName(const QString &path)
{
    // The time goes down to milliseconds, so files set aside at different moments get different
    // names. QFile's rename and copy do not overwrite an existing target.
    return path + QStringLiteral(".unreadable-") + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss-zzz"));
}

bool isStorable(const QVariant &value)
{
    // Encodes the value and drops the result, which leaves encodeValue as the one list of
    // supported types.
    return !encodeValue(value).isUndefined();
}

} // namespace

Settings::Settings(QString filePath)
    : m_path(std::move(filePath))
{
    // Runs without the mutex, since no other thread can know the object while it is being
    // constructed.
    load();
}

QString Settings::defaultPath()
{
    return QStandardPaths::writableLocation(QStandardPaths::GenericConfigLocation) + QStringLiteral("/calmport/settings.json");
}

void Settings::load()
{
    if (m_path.isEmpty())
        return;
    removeStaleTemporaries(m_path);
    QFile file(m_path);
    // No file is the normal first start: the maps stay empty, m_writable stays true and the first
    // change creates the file.
    if (!file.exists())
        return;
    // Checked before opening, so an oversized file is not read into memory at all.
    if (file.size() > maxFileSize) {
        moveAside(QStringLiteral("holds %1 bytes, more than the %2 a settings file ever needs").arg(file.size()).arg(maxFileSize));
        return;
    }
    QByteArray bytes;
    if (file.open(QIODevice::ReadOnly))
        bytes = readAtMost(file, maxFileSize);
    // Covers a failed open as well as an error halfway through. Decoding only the part that was
    // read could lose the rest at the next save.
    if (!file.isOpen() || file.error() != QFileDevice::NoError) {
        // Whatever the file holds is still the user's: never write over it.
        m_writable = false;
        qCWarning(lcSettings).noquote() << "cannot read" << m_path << "(" + file.errorString() + ");"
                                        << "running on defaults and leaving the file as it is";
        return;
    }
    file.close();
    if (bytes.size() > maxFileSize) { // it grew while being read
        moveAside(QStringLiteral("grew past the %1 bytes a settings file ever needs").arg(maxFileSize));
        return;
    }
    auto decoded = decodeFile(bytes);
    if (!decoded) {
        moveAside(QStringLiteral("is not readable"));
        return;
    }
    m_values = decoded->values;
    m_kept = decoded->kept;
    if (decoded->notUtf8 > 0) {
        // The kept values are written back with U+FFFD for the bad bytes: the copy keeps them exactly.
        const QString copy = asideName(m_path);
        const bool copied = QFile::copy(m_path, copy);
        if (!copied)
            m_writable = false; // the next write would be the only copy, with the bad bytes gone
        qCWarning(lcSettings).noquote() << decoded->notUtf8 << "values in" << m_path << "are not UTF-8; kept them unread and the rest as usual;"
                                        << (copied ? "the file as it was is in " + copy : QStringLiteral("could not copy the file as it was, so it stays as it is"));
    }
}

// Keeps a file that cannot be used for the user instead of overwriting it with the next write.
void Settings::moveAside(const QString &why)
{
    const QString aside = asideName(m_path);
    // After a successful rename the path is free, so m_writable stays true and the next change
    // starts a new file there.
    if (QFile::rename(m_path, aside)) {
        qCWarning(lcSettings).noquote() << "settings file" << m_path << why + "; moved it to" << aside << "and started with empty settings";
    } else {
        m_writable = false;
        qCWarning(lcSettings).noquote() << "settings file" << m_path << why + " and could not be moved aside; running on defaults and leaving it as it is";
    }
}

void Settings::persist() const
{
    if (m_path.isEmpty() || !m_writable)
        return;
    // Starts from the undecodable entries and lays the live values over them, so a save carries
    // both.
    QJsonObject values = m_kept;
    for (auto it = m_values.begin(); it != m_values.end(); ++it)
        values.insert(it.key(), encodeValue(it.value()));
    const QJsonObject root{{QStringLiteral("format"), formatTag}, {QStringLiteral("values"), values}};
    QString error;
    // A failed save is only logged. The values stay in memory, and the next change tries again
    // with the full set.
    if (!writeFileAtomically(m_path, QJsonDocument(root).toJson(QJsonDocument::Indented), &error))
        qCWarning(lcSettings).noquote() << "could not save settings to" << m_path << ":" << error;
}

std::optional<QVariant> Settings::object(const QString &key) const
{
    // Held while the value is copied into the result, so the caller gets no reference into a map
    // that another thread may change.
    QMutexLocker lock(&m_mutex);
    auto it = m_values.constFind(key);
    if (it == m_values.constEnd())
        return std::nullopt;
    return *it;
}

bool Settings::boolValue(const QString &key, bool fallback) const
{
    const auto value = object(key);
    // There is no conversion between types: a stored integer 1 gives the fallback, not true.
    return value && value->typeId() == QMetaType::Bool ? value->toBool() : fallback;
}

qint64 Settings::integer(const QString &key) const
{
    const auto value = object(key);
    // LongLong is the only integer type in memory, since decodeValue produces it and normalised
    // converts the others to it.
    return value && value->typeId() == QMetaType::LongLong ? value->toLongLong() : 0;
}

std::optional<QString> Settings::string(const QString &key) const
{
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QString)
        return std::nullopt;
    return value->toString();
}

std::optional<QStringList> Settings::stringList(const QString &key) const
{
    const auto value = object(key);
    // Lists of text are held as QVariantList too, so testing for QStringList here would find
    // nothing.
    if (!value || value->typeId() != QMetaType::QVariantList)
        return std::nullopt;
    QStringList list;
    for (const QVariant &element : value->toList()) {
        // A list of "a" and 3 gives nothing rather than just "a". An empty list passes and comes
        // back empty, which differs from an absent one.
        if (element.typeId() != QMetaType::QString)
            return std::nullopt;
        list.append(element.toString());
    }
    return list;
}

std::optional<QByteArray> Settings::data(const QString &key) const
{
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QByteArray)
        return std::nullopt;
    return value->toByteArray();
}

std::optional<QVariantMap> Settings::dictionary(const QString &key) const
{
    const auto value = object(key);
    if (!value || value->typeId() != QMetaType::QVariantMap)
        return std::nullopt;
    return value->toMap();
}

void Settings::setBool(const QString &key, bool value)
{
    setObject(key, QVariant(value));
}

void Settings::setInteger(const QString &key, qint64 value)
{
    setObject(key, QVariant(value));
}

namespace {
// One canonical in-memory form per type, so reads see what a reload would give.
QVariant normalised(const QVariant &value)
{
    // Without this step, an int 5 given to setObject would read as 0 through integer until the
    // next start, because that accessor accepts LongLong only. Lists and dictionaries are
    // converted element by element, at any depth.
    switch (value.typeId()) {
    case QMetaType::Int:
    case QMetaType::UInt:
    case QMetaType::ULongLong:
        return QVariant(value.toLongLong());
    case QMetaType::QStringList: {
        QVariantList list;
        for (const QString &text : value.toStringList())
            list.append(text);
        return list;
    }
    case QMetaType::QVariantList: {
        QVariantList list;
        for (const QVariant &element : value.toList())
            list.append(normalised(element));
        return list;
    }
    case QMetaType::QVariantMap: {
        QVariantMap map = value.toMap();
        for (auto it = map.begin(); it != map.end(); ++it)
            it.value() = normalised(it.value());
        return map;
    }
    default:
        return value;
    }
}
} // namespace

void Settings::setObject(const QString &key, const std::optional<QVariant> &value)
{
    // Held through persist as well, so files are written in the same order as the changes in
    // memory. Readers on other threads wait for the save.
    QMutexLocker lock(&m_mutex);
    if (value && value->isValid()) {
        // A refused value leaves whatever was stored under the key in place.
        if (!isStorable(*value)) {
            qCWarning(lcSettings) << "not storing" << key << ": unsupported type" << value->metaType().name();
            return;
        }
        const QVariant stored = normalised(*value);
        // The types are compared besides the values because QVariant finds integer 1 and real 1.0
        // equal; on values alone, a change of type would be taken for no change.
        const auto old = m_values.constFind(key);
        // Rewriting the file for a value it already holds would only wear the disk.
        if (old != m_values.constEnd() && old->metaType() == stored.metaType() && *old == stored)
            return;
        m_values.insert(key, stored);
        // The new value takes the place of an undecodable one, keeping the key in one map only.
        m_kept.remove(key);
    } else if (!m_values.remove(key) && !m_kept.contains(key)) {
        // The key was in neither map, so nothing changed and the file is left alone.
        return;
    } else {
        // The condition above has already taken the key out of m_values. The raw entry must go
        // too, or persist would write it back.
        m_kept.remove(key);
    }
    persist();
}

} // namespace calmport
