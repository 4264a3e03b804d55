#include "session_gate.h"

#include "core/log.h"
#include "session/session_watcher.h"

namespace calmport {

bool SessionGate::isActive() const
{
    return !m_session || m_session->isActive();
}

bool SessionGate::allows(const QString &device) const
{
    if (isActive()) {
        m_told = false;
        return true;
    }
    if (!std::exchange(m_told, true))
        qCInfo(lcRules).noquote() << device << "left alone: another login session is active, and Bluetooth connections are its own";
    return false;
}

} // namespace calmport
