#pragma once

#include <QByteArray>
#include <QJsonDocument>
#include <QJsonValue>

namespace calmport {

// A stored JSON file as a hand edit or a damaged disk may leave it: Qt refuses a whole document
// for one string that is not UTF-8, so such bytes are read as U+FFFD and the caller drops only
// the values that hold them.
struct LenientJson
{
    QJsonDocument document; // null when the bytes are no JSON even so
    bool repaired = false;  // some bytes were not UTF-8
};

LenientJson parseLenient(const QByteArray &bytes);

// Whether `value` (its keys included) holds a character that stood in for bytes that were not
// UTF-8. Only meaningful when the document was repaired: a valid file may hold U+FFFD itself.
bool holdsRepair(const QJsonValue &value);

} // namespace calmport
