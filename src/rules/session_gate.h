#pragma once

#include <QString>

namespace calmport {

class SessionWatcher;

// Lets a rule change Bluetooth connections only from the active login session: they are the
// whole system's, and another session's headset may be the one in question. Without a
// watcher every session counts as active.
class SessionGate
{
public:
    void follow(const SessionWatcher &session) { m_session = &session; }
    const SessionWatcher *session() const { return m_session; }

    bool isActive() const;
    // Whether `device` may be connected or disconnected now; says why not once per stretch
    // of inactivity.
    bool allows(const QString &device) const;

private:
    const SessionWatcher *m_session = nullptr;
    mutable bool m_told = false;
};

} // namespace calmport
