/*
 * Switches Bluetooth controllers on and off, waits for the reading to agree, and picks which
 * controllers an operation should touch. restart() is built from two set() calls with a pause
 * between them. Both coroutines take a Lifetime watch before their first await and test it before
 * using members again, since the object may be gone by the time they resume.
 */
#include "bluetooth_power.h"

#include "bluetooth_backend.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/wait_until.h"

#include <algorithm>
#include <functional>

namespace calmport {
bool BluetoothPower::isOn(const QString &controller) const
{
    return m_backend.isControllerPowered(controller);
}

bool BluetoothPower::serviceRuns() const
{
    return m_backend.serviceRuns();
}

QCoro::Task<bool> BluetoothPower::set(bool on, std::chrono::milliseconds timeout, QString controller) const
{
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<> request = m_backend.setControllerPowered(on, controller);
    co_await request;
    if (!alive)
        co_return false;
    // The finished request does not prove the switch happened, so success rests on this reading.
    // Testing alive first keeps isOn() from running on an object that is gone.
    const std::function<bool()> reached = [this, alive, on, controller] { return alive && isOn(controller) == on; };
    QCoro::Task<bool> waiting = waitUntil(&m_backend.changes(), &BluetoothChanges::changed, m_clock, timeout, reached);
    co_return co_await waiting;
}

QCoro::Task<BluetoothPower::RestartResult> BluetoothPower::restart(std::chrono::milliseconds pause, QString controller) const
{
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<bool> off = set(false, phaseTimeout, controller);
    if (const bool wentOff = co_await off; !wentOff)
        co_return RestartResult::StuckOn;
    // The controller did go off, but nothing is left here to switch it on again, hence StuckOff.
    if (!alive)
        co_return RestartResult::StuckOff;
    QCoro::Task<> pausing = m_clock.sleep(pause);
    co_await pausing;
    if (!alive)
        co_return RestartResult::StuckOff;
    QCoro::Task<bool> on = set(true, phaseTimeout, controller);
    const bool cameOn = co_await on;
    co_return cameOn ? RestartResult::Restarted : RestartResult::StuckOff;
}

// Prefers powered controllers that carry one of the addresses, then all powered ones, then the
// first in the list. With hci0 and hci1 on and the device on hci1, the result is hci1 alone; if no
// address matches, it is both; if all are off, it is hci0. With no controllers the result is
// empty.
QStringList BluetoothPower::controllersFor(const QSet<QString> &addresses) const
{
    const QStringList all = m_backend.controllers();
    QStringList on;
    QStringList carrying;
    for (const QString &controller : all) {
        if (!isOn(controller))
            continue;
        on.append(controller);
        const bool carries = std::any_of(addresses.cbegin(), addresses.cend(),
                                         [&](const QString &address) { return m_backend.controllerOf(address) == controller; });
        if (carries)
            carrying.append(controller);
    }
    const QStringList chosen = !carrying.isEmpty() ? carrying : !on.isEmpty() ? on : all.mid(0, 1);
    for (const QString &controller : all) {
        if (!chosen.contains(controller))
            qCInfo(lcBluetooth).noquote() << QStringLiteral("%1 is left alone: %2").arg(nameOf(controller), on.contains(controller)
                                                                                             ? QStringLiteral("none of the devices is on it")
                                                                                             : QStringLiteral("it is switched off"));
    }
    return chosen;
}

QString BluetoothPower::nameOf(const QString &controller)
{
    // Takes what follows the last slash: "/org/bluez/hci1" gives "hci1".
    return controller.section(u'/', -1);
}

} // namespace calmport
