/*
 * Collects the addresses worth bringing back, cycles the controller's power, waits a moment, then
 * asks for the devices and folds the results into one outcome. The steps depend on their order:
 * the addresses must be read before the restart, and only a completed restart leads on to
 * reconnecting.
 */
#include "restart_bluetooth_rule.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "core/clock.h"
#include "core/favorites.h"

#include <QStringList>

#include <chrono>

namespace calmport {
namespace {
constexpr double offOnPause = 2;                                // seconds
constexpr auto selfReconnectGrace = std::chrono::seconds(3); // devices that come back by themselves
const auto separator = QStringLiteral(", ");
} // namespace

QCoro::Task<FixOutcome> RestartBluetoothRule::fix() const
{
    // Read before anything changes: a restart drops every connection.
    const QSet<QString> targets = m_bluetooth.connectedAddresses() | m_favorites.addresses();

    // Named tasks: g++ 12 destroys temporaries inside a co_await expression twice.
    QCoro::Task<BluetoothPower::RestartResult> restarting = m_power.restart(offOnPause);
    const BluetoothPower::RestartResult restart = co_await restarting;
    // Either stuck state ends the fix here, with no attempt to reconnect the collected devices.
    switch (restart) {
    case BluetoothPower::RestartResult::StuckOn:
        co_return FixOutcome::failed(QStringLiteral("could not turn Bluetooth off"));
    case BluetoothPower::RestartResult::StuckOff:
        co_return FixOutcome::failed(QStringLiteral("Bluetooth did not turn back on - enable it in your Bluetooth settings"));
    case BluetoothPower::RestartResult::Restarted:
        break;
    }

    // With nothing to bring back, the wait below is skipped as well.
    if (targets.isEmpty())
        co_return FixOutcome::fixed(QStringLiteral("Bluetooth restarted (no devices were connected before and no favorites, nothing to reconnect)"));

    // Devices that reconnect unaided get three seconds before the whole set is asked for.
    QCoro::Task<> grace = m_bluetooth.clock().sleep(selfReconnectGrace);
    co_await grace;
    QCoro::Task<QList<BluetoothSystem::Reconnect>> restoring = m_bluetooth.restore(targets);
    const QList<BluetoothSystem::Reconnect> results = co_await restoring;
    QStringList missing;
    QStringList back;
    for (const auto &result : results) {
        // Failed devices are added here too, but this list is only read once nothing is missing.
        back.append(result.name);
        if (!result.ok)
            missing.append(result.name);
    }
    // One missing device fails the whole outcome: if A returns and B does not, the message names
    // only B.
    if (!missing.isEmpty())
        co_return FixOutcome::failed(QStringLiteral("Bluetooth restarted, but ") + missing.join(separator) + QStringLiteral(" did not reconnect - is it on and in range?"));
    if (!back.isEmpty())
        co_return FixOutcome::fixed(QStringLiteral("Bluetooth restarted, reconnected ") + back.join(separator));
    // Reached when the restore returned no results although there were targets.
    co_return FixOutcome::fixed(QStringLiteral("Bluetooth restarted, all devices are back"));
}

} // namespace calmport
