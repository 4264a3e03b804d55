#include "version_order.h"

namespace calmport {
namespace {

bool isDigit(QChar c)
{
    return c >= QLatin1Char('0') && c <= QLatin1Char('9');
}

// The digit run starting at `at`, without its leading zeros; `at` moves past the run.
QStringView digitRun(QStringView text, qsizetype &at)
{
    const qsizetype start = at;
    while (at < text.size() && isDigit(text[at]))
        ++at;
    qsizetype first = start;
    while (first < at - 1 && text[first] == QLatin1Char('0'))
        ++first;
    return text.sliced(first, at - first);
}

} // namespace

std::strong_ordering compareVersions(QStringView a, QStringView b)
{
    qsizetype i = 0;
    qsizetype j = 0;
    while (i < a.size() && j < b.size()) {
        if (isDigit(a[i]) && isDigit(b[j])) {
            // Compared as numbers of any length: more significant digits win, then digit by digit.
            const QStringView x = digitRun(a, i);
            const QStringView y = digitRun(b, j);
            if (x.size() != y.size())
                return x.size() <=> y.size();
            if (const int order = x.compare(y); order != 0)
                return order <=> 0;
            continue;
        }
        if (a[i] != b[j])
            return a[i].unicode() <=> b[j].unicode();
        ++i;
        ++j;
    }
    return (a.size() - i) <=> (b.size() - j);
}

} // namespace calmport
