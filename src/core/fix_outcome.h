#pragma once

#include <QString>

namespace calmport {

// What a fix or a connection change did. The text never carries the "OK"/"Failed" prefix;
// message() adds it, and HistoryLog::record() writes it.
struct FixOutcome
{
    enum class Kind { Fixed, Failed };

    Kind kind = Kind::Failed;
    QString text;

    static FixOutcome fixed(QString text) { return {Kind::Fixed, std::move(text)}; }
    static FixOutcome failed(QString text) { return {Kind::Failed, std::move(text)}; }

    bool isFixed() const { return kind == Kind::Fixed; }
    QString message() const { return (isFixed() ? QStringLiteral("OK - ") : QStringLiteral("Failed - ")) + text; }
    // A success that lost devices on the way fails, naming them (`lost` empty: none was).
    FixOutcome unlessLost(const QString &lost) const
    {
        return isFixed() && !lost.isEmpty() ? failed(text + QStringLiteral(", but ") + lost + QStringLiteral(" did not stay connected")) : *this;
    }

    friend bool operator==(const FixOutcome &, const FixOutcome &) = default;
};

} // namespace calmport
