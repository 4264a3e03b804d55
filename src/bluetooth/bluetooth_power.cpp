#include "bluetooth_power.h"

#include "bluetooth_backend.h"

#include "engine/clock.h"

#include <chrono>

namespace calmport {
namespace {
constexpr auto pollInterval = std::chrono::milliseconds(250);

std::chrono::nanoseconds seconds(double value)
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(value));
}
} // namespace

bool BluetoothPower::isOn() const
{
    return m_backend.controllerPowerState() == 1;
}

bool BluetoothPower::set(bool on, double timeoutSeconds) const
{
    m_backend.setControllerPowerState(on ? 1 : 0);
    const QDateTime deadline = m_clock.now().addMSecs(qint64(timeoutSeconds * 1000));
    if (isOn() != on) {
        while (m_clock.now() < deadline) {
            m_clock.block(pollInterval);
            if (isOn() == on)
                break;
        }
    }
    return isOn() == on;
}

BluetoothPower::RestartResult BluetoothPower::restart(double pauseSeconds) const
{
    if (!set(false, phaseTimeout))
        return RestartResult::StuckOn;
    m_clock.block(seconds(pauseSeconds));
    return set(true, phaseTimeout) ? RestartResult::Restarted : RestartResult::StuckOff;
}

} // namespace calmport
