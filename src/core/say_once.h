#pragma once

#include <QHash>
#include <QString>

#include <functional>

namespace calmport {

// What was last said about each topic, so that a line is said once until what it says
// changes: a decision, a reason, a state that lasts. A topic that holds no more is hushed, and
// the next thing said about it is news again.
class SayOnce
{
public:
    // Whether `what` is news about `topic` (nothing, or something else, was said last); it is
    // remembered as said.
    bool isNews(const QString &topic = {}, const QString &what = {});
    // Nothing holds about `topic` now; whether anything had been said.
    bool hush(const QString &topic = {});
    void hushAll() { m_said.clear(); }
    // Hushes every topic for which `holds` is false.
    void hushUnless(const std::function<bool(const QString &topic)> &holds);

private:
    QHash<QString, QString> m_said;
};

} // namespace calmport
