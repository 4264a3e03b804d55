#include "restart_bluetooth_rule.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "engine/clock.h"
#include "engine/favorites.h"

#include <QStringList>
#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

#include <chrono>

namespace calmport {
namespace {
constexpr double offOnPause = 2;                                // seconds
constexpr auto selfReconnectGrace = std::chrono::seconds(3); // devices that come back by themselves
const auto separator = QStringLiteral(", ");
} // namespace

QCoro::Task<FixOutcome> RestartBluetoothRule::fix() const
{
    // The whole run blocks for seconds up to about half a minute: keep it on the pool.
    QFuture<FixOutcome> work = QtConcurrent::run(&RestartBluetoothRule::restart, &m_bluetooth, &m_power, &m_favorites);
    co_return co_await work;
}

FixOutcome RestartBluetoothRule::restart(const BluetoothSystem *bluetooth, const BluetoothPower *power, const Favorites *favorites)
{
    // Read before anything changes: a restart drops every connection.
    const QSet<QString> targets = bluetooth->connectedAddresses() | favorites->addresses();

    switch (power->restart(offOnPause)) {
    case BluetoothPower::RestartResult::StuckOn:
        return FixOutcome::failed(QStringLiteral("could not turn Bluetooth off"));
    case BluetoothPower::RestartResult::StuckOff:
        return FixOutcome::failed(QStringLiteral("Bluetooth did not turn back on - enable it in your Bluetooth settings"));
    case BluetoothPower::RestartResult::Restarted:
        break;
    }

    if (targets.isEmpty())
        return FixOutcome::fixed(QStringLiteral("Bluetooth restarted (no devices were connected before and no favorites, nothing to reconnect)"));

    bluetooth->clock().block(selfReconnectGrace);
    QStringList missing;
    QStringList back;
    for (const auto &result : bluetooth->restore(targets)) {
        back.append(result.name);
        if (!result.ok)
            missing.append(result.name);
    }
    if (!missing.isEmpty())
        return FixOutcome::failed(QStringLiteral("Bluetooth restarted, but ") + missing.join(separator) + QStringLiteral(" did not reconnect - is it on and in range?"));
    if (!back.isEmpty())
        return FixOutcome::fixed(QStringLiteral("Bluetooth restarted, reconnected ") + back.join(separator));
    return FixOutcome::fixed(QStringLiteral("Bluetooth restarted, all devices are back"));
}

} // namespace calmport
