/*
 * Parses JSON whose bytes may be broken UTF-8, and finds the values that the repair touched.
 */
#include "lenient_json.h"

#include <QJsonArray>
#include <QJsonObject>

#include <algorithm>

namespace calmport {

LenientJson parseLenient(const QByteArray &bytes)
{
    LenientJson result;
    result.repaired = !bytes.isValidUtf8();
    QJsonParseError error{};
    // Decoding puts U+FFFD in place of invalid bytes, and encoding again gives the parser valid
    // UTF-8. Valid input goes in unchanged.
    result.document = QJsonDocument::fromJson(result.repaired ? QString::fromUtf8(bytes).toUtf8() : bytes, &error);
    if (error.error != QJsonParseError::NoError)
        result.document = QJsonDocument();
    return result;
}

bool holdsRepair(const QJsonValue &value)
{
    // Strings and keys are where a replacement character can sit; numbers, booleans and null fall
    // through to false.
    if (value.isString())
        return value.toString().contains(QChar::ReplacementCharacter);
    if (value.isArray()) {
        const QJsonArray array = value.toArray();
        return std::any_of(array.begin(), array.end(), [](const QJsonValue &element) { return holdsRepair(element); });
    }
    if (value.isObject()) {
        const QJsonObject object = value.toObject();
        for (auto it = object.begin(); it != object.end(); ++it) {
            if (it.key().contains(QChar::ReplacementCharacter) || holdsRepair(it.value()))
                return true;
        }
    }
    return false;
}

} // namespace calmport
