/*
 * Switches the controller through the backend and judges success by the power reading alone. set()
 * sends the request and then waits on the backend's announcements; restart() chains two such
 * switches with a pause between them.
 */
#include "bluetooth_power.h"

#include "bluetooth_backend.h"
#include "state_wait.h"

#include "core/clock.h"

#include <functional>

namespace calmport {
bool BluetoothPower::isOn() const
{
    return m_backend.controllerPowerState() == 1;
}

QCoro::Task<bool> BluetoothPower::set(bool on, double timeoutSeconds) const
{
    // Named tasks: g++ 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<> request = m_backend.setControllerPowerState(on ? 1 : 0);
    co_await request;
    // Any reading but 1 counts as off, so an unknown state satisfies set(false).
    const std::function<bool()> reached = [this, on] { return isOn() == on; };
    QCoro::Task<bool> waiting = waitForState(m_backend.changes(), m_clock, fromSeconds(timeoutSeconds), reached);
    co_return co_await waiting;
}

QCoro::Task<BluetoothPower::RestartResult> BluetoothPower::restart(double pauseSeconds) const
{
    QCoro::Task<bool> off = set(false, phaseTimeout);
    // Stops before the pause, since a controller that never went off cannot be restarted.
    if (const bool wentOff = co_await off; !wentOff)
        co_return RestartResult::StuckOn;
    QCoro::Task<> pause = m_clock.sleep(fromSeconds(pauseSeconds));
    co_await pause;
    QCoro::Task<bool> on = set(true, phaseTimeout);
    const bool cameOn = co_await on;
    co_return cameOn ? RestartResult::Restarted : RestartResult::StuckOff;
}

} // namespace calmport
