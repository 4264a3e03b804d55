#pragma once

#include "bluetooth/bluetooth_backend.h"

#include <QHash>
#include <QList>
#include <QStringList>
#include <QMutex>
#include <QThread>

#include <chrono>
#include <functional>

namespace calmport {
class Clock;
}

namespace calmport::test {

// An in-memory Bluetooth stack with one controller. Behaves like BlueZ where it matters:
// connecting fails while the controller is off, connecting a connected device succeeds, and
// switching off drops every connection. Slow operations move the given clock on (block()),
// so a ManualClock test sees their time without waiting. Safe to use from several threads.
class FakeBluetooth final : public BluetoothBackend, public PowerBackend
{
public:
    enum class PowerBehaviour { Normal, IgnoresOff, StaysOff };
    static constexpr int refusedStatus = 3;
    static constexpr int notReadyStatus = 1;

    explicit FakeBluetooth(Clock &clock) : m_clock(clock) {}

    // Adds a paired device at the end of the stack's order.
    void add(Device device);
    // The device's own doing: it connects or drops without being asked.
    void setConnected(const QString &address, bool connected);
    void refuse(const QString &address, bool refused = true);
    void setConnectDelay(const QString &address, std::chrono::nanoseconds delay);
    // The device comes back by itself when the controller is switched on.
    void setReconnectsOnPowerOn(const QString &address);
    void setPowerBehaviour(PowerBehaviour behaviour);
    // Replaces the reading of the power state (for readings other than 0 and 1).
    void setPowerReading(std::optional<int> reading);
    // pairedDevices() gives nothing, as a stack without a list does.
    void setListMissing(bool missing);

    // Runs on the calling (worker) thread at the start of every connect: lets a test hold one.
    std::function<void()> onOpen;
    // Answers a profile request of a connected device (status 0 when it is up); refused without one.
    std::function<int(const QString &uuid)> onConnectProfile;

    bool isConnected(const QString &address) const;
    int openCalls(const QString &address) const;
    int closeCalls(const QString &address) const;
    // The profiles asked for, in order.
    QStringList profileRequests() const;
    QList<int> powerRequests() const;
    // The thread of the last connect, disconnect or power request (the blocking calls).
    QThread *lastBlockingCallThread() const;

    std::optional<QList<Device>> pairedDevices() override;
    std::optional<Device> deviceWithAddress(const QString &address) override;
    int openConnection(const QString &address) override;
    int closeConnection(const QString &address) override;
    int connectProfile(const QString &address, const QString &uuid) override;
    int controllerPowerState() override;
    void setControllerPowerState(int state) override;

private:
    struct Entry
    {
        Device device;
        bool refused = false;
        bool reconnectsOnPowerOn = false;
        std::chrono::nanoseconds connectDelay{0};
        int openCalls = 0;
        int closeCalls = 0;
    };
    Entry *find(const QString &address);
    const Entry *find(const QString &address) const;

    Clock &m_clock;
    mutable QMutex m_mutex;
    QList<Entry> m_entries;
    bool m_on = true;
    bool m_listMissing = false;
    PowerBehaviour m_behaviour = PowerBehaviour::Normal;
    std::optional<int> m_powerReading;
    QList<int> m_powerRequests;
    QStringList m_profileRequests;
    QThread *m_lastBlockingCallThread = nullptr;
};

} // namespace calmport::test
