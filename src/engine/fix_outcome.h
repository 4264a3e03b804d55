#pragma once

#include <QString>

namespace calmport {

// What a rule's fix did. The text never carries the "OK"/"Failed" prefix; message() adds it.
struct FixOutcome
{
    enum class Kind { Fixed, Failed };

    Kind kind = Kind::Failed;
    QString text;

    static FixOutcome fixed(QString text) { return {Kind::Fixed, std::move(text)}; }
    static FixOutcome failed(QString text) { return {Kind::Failed, std::move(text)}; }

    bool isFixed() const { return kind == Kind::Fixed; }
    QString message() const { return (isFixed() ? QStringLiteral("OK - ") : QStringLiteral("Failed - ")) + text; }

    friend bool operator==(const FixOutcome &, const FixOutcome &) = default;
};

} // namespace calmport
