#pragma once

#include "bluetooth_world.h"

#include "support/manual_clock.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"

#include <QObject>

#include <memory>

namespace calmport::test {

// Paired devices, connections and power, run the same way against every BluetoothWorld.
// Time is a ManualClock: every pause and poll moves it on without waiting.
class BluetoothSuite final : public QObject
{
    Q_OBJECT

public:
    explicit BluetoothSuite(WorldFactory makeWorld) : m_makeWorld(std::move(makeWorld)) {}

private Q_SLOTS:
    void init();
    void cleanup();

    void peersListConnectedFirstThenByName();
    void namelessDeviceIsListedUnderItsAddress();
    void connectedAddressesAreTheConnectedOnes();
    void deviceForAudioDevice_data();
    void deviceForAudioDevice();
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
    // Time spent in pauses and polls.
    int waitedMs() const { return int(std::chrono::duration_cast<std::chrono::milliseconds>(m_clock->blockedFor()).count()); }

    WorldFactory m_makeWorld;
    std::unique_ptr<ManualClock> m_clock;
    std::unique_ptr<BluetoothWorld> m_world;
    std::unique_ptr<BluetoothSystem> m_system;
    std::unique_ptr<BluetoothPower> m_power;
};

} // namespace calmport::test
