/*
 * Answers whether Bluetooth connections may be changed from this login session, and logs a refusal
 * without repeating it.
 */
#include "session_gate.h"

#include "core/log.h"
#include "session/session_watcher.h"

namespace calmport {

bool SessionGate::isActive() const
{
    const bool active = !m_session || m_session->isActive();
    if (active)
        m_told = false; // the next stretch in the background is told again
    return active;
}

bool SessionGate::allows(const QString &device) const
{
    if (isActive())
        return true;
    // Reads and sets the flag in one step, so later refusals stay silent until isActive() clears
    // it.
    if (!std::exchange(m_told, true))
        qCInfo(lcRules).noquote() << device << "left alone: another login session is active, and Bluetooth connections are its own";
    return false;
}

} // namespace calmport
