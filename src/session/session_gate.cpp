/*
 * Decides whether Bluetooth connections may be changed now by asking the session watcher on each
 * call; refusals are logged through a record that isActive() clears whenever it finds the session
 * active.
 */
#include "session_gate.h"

#include "session_watcher.h"

#include "core/log.h"

namespace calmport {

bool SessionGate::isActive() const
{
    const bool active = m_session.isActive();
    if (active)
        m_told.hushAll(); // the next stretch in the background is told again
    return active;
}

bool SessionGate::allows(const QString &what, const QString &notDone) const
{
    if (isActive())
        return true;
    if (m_told.isNews(what))
        qCInfo(lcSession).noquote() << what << notDone + QStringLiteral(": another login session is active, and Bluetooth connections are its own");
    return false;
}

} // namespace calmport
