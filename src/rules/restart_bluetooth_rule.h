#pragma once

#include "engine/rule.h"

namespace calmport {

class BluetoothInterlock;
class BluetoothPower;
class BluetoothSystem;
class Clock;
class Favorites;

// Switches the Bluetooth adapters the devices are on off and on, then brings back the devices
// that were connected before together with the favourites. Only runs when asked for.
class RestartBluetoothRule final : public Rule
{
public:
    // A device being connected when the restart is asked for (`interlock`) counts as connected
    // before it.
    RestartBluetoothRule(BluetoothSystem &bluetooth, BluetoothPower &power, Favorites &favorites, const BluetoothInterlock &interlock, Clock &clock)
        : m_bluetooth(bluetooth), m_power(power), m_favorites(favorites), m_interlock(interlock), m_clock(clock)
    {
    }

    QString id() const override { return QStringLiteral("restart-bluetooth"); }
    QString title() const override { return QStringLiteral("Restart Bluetooth"); }
    bool isManual() const override { return true; }
    bool detect() const override { return false; }
    bool callsBluetooth() const override { return true; }
    QCoro::Task<FixOutcome> fix() const override;

private:
    BluetoothSystem &m_bluetooth;
    BluetoothPower &m_power;
    Favorites &m_favorites;
    const BluetoothInterlock &m_interlock;
    Clock &m_clock;
};

} // namespace calmport
