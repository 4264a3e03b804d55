#pragma once

#include "core/say_once.h"

#include <QString>

namespace calmport {

class SessionWatcher;

// Lets Bluetooth connections be changed only from the active login session: they are the
// whole system's, and another session's headset may be the one in question. The rules and the
// device manager each keep one.
class SessionGate
{
public:
    explicit SessionGate(const SessionWatcher &session) : m_session(session) {}

    bool isActive() const;
    // Whether `what` may be connected or disconnected now; says once per stretch of inactivity
    // why not: "`what` `notDone`: another login session is active...".
    bool allows(const QString &what, const QString &notDone = QStringLiteral("left alone")) const;

private:
    const SessionWatcher &m_session;
    mutable SayOnce m_told; // by what was left alone, during this stretch in the background
};

} // namespace calmport
