#pragma once

#include "bluetooth_world.h"

#include "support/manual_clock.h"
#include "support/test_support.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"

#include <QObject>

#include <memory>

namespace calmport::test {

// Paired devices, connections and power, run the same way against every BluetoothWorld.
// Time is a ManualClock, moved on whenever an operation waits on it.
class BluetoothSuite final : public QObject
{
    Q_OBJECT

public:
    explicit BluetoothSuite(WorldFactory makeWorld) : m_makeWorld(std::move(makeWorld)) {}

private Q_SLOTS:
    void init();
    void cleanup();

    void pairedDevicesAreListed();
    void namelessDeviceIsShownUnderItsAddress();
    void connectedAddressesAreTheConnectedOnes();
    void connectingAConnectedDeviceCallsNothing();
    void connectThenWaitSeesTheState();
    void unknownAddressCannotBeConnected();
    void waitUntilGivesUpAtTheDeadline();
    void reconnectClosesPausesAndConnects();
    void restoreOfConnectedDevicesReturnsAtOnce();
    void restoreGivesARefusingDeviceThreeAttempts();
    void restoreSkipsUnknownAddresses();
    void restart_data();
    void restart();
    void powerOffDropsConnectionsAndRefusesNewOnes();
    void settingTheCurrentStateDoesNotWait();

private:
    // Time spent in pauses and waits.
    int waitedMs() const { return int(m_start.msecsTo(m_clock->now())); }
    // Runs one operation to its end, the clock moving on whenever it waits.
    template<typename T>
    std::optional<T> run(QCoro::Task<T> task)
    {
        return resultOf(std::move(task), *m_clock, runTimeoutMs);
    }
    bool ends(QCoro::Task<> task) { return finish(task, *m_clock, runTimeoutMs); }

    static constexpr int runTimeoutMs = 15000;

    WorldFactory m_makeWorld;
    std::unique_ptr<ManualClock> m_clock;
    QDateTime m_start;
    std::unique_ptr<BluetoothWorld> m_world;
    std::unique_ptr<BluetoothSystem> m_system;
    std::unique_ptr<BluetoothPower> m_power;
};

} // namespace calmport::test
