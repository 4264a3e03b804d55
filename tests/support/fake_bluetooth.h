#pragma once

#include "bluetooth/bluetooth_backend.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>

namespace calmport {
class Clock;
}

namespace calmport::test {

// An in-memory Bluetooth stack with one controller, `firstController`, and any added. Behaves
// like BlueZ where it matters: connecting fails while the device's controller is off,
// connecting a connected device succeeds, a second connect while one is under way is answered
// "still connecting", and switching a controller off drops its connections. Slow connects take their time on the given clock. Every change is
// announced. For the thread that made it.
class FakeBluetooth final : public BluetoothBackend, public PowerBackend
{
public:
    enum class PowerBehaviour { Normal, IgnoresOff, StaysOff };
    static inline const QString firstController = QStringLiteral("/org/bluez/hci0");

    explicit FakeBluetooth(Clock &clock) : m_clock(clock) {}

    // Adds a paired device at the end of the stack's order, on the first controller or `controller`.
    void add(PairedDevice device, const QString &controller = firstController);
    // Adds a controller after the others.
    void addController(const QString &controller, bool on = true);
    // A computer without an adapter: no controllers at all.
    void removeControllers();
    // A system whose Bluetooth service is not running.
    void setServiceRuns(bool runs);
    // The user's doing: a controller switched on or off in the settings.
    void setControllerOn(const QString &controller, bool on);
    // The device's own doing: it connects or drops without being asked.
    void setConnected(const QString &address, bool connected);
    // Connects to the device are answered with `error` (BlueZ's `Failed` unless told).
    void refuse(const QString &address, bool refused = true, BluezError error = BluezError::Failed);
    // The battery level the stack reports for the device; nothing for none.
    void setBattery(const QString &address, std::optional<int> percent);
    // A connect to the device takes this long; it is connected at the end.
    void setConnectDelay(const QString &address, std::chrono::nanoseconds delay);
    // A connect that takes longer is answered "still connecting" after this long and goes on
    // to its end, as when the answer to a Connect call times out.
    void setAnswerTimeout(std::chrono::nanoseconds timeout);
    // The device comes back by itself when the controller is switched on.
    void setReconnectsOnPowerOn(const QString &address);
    void setPowerBehaviour(PowerBehaviour behaviour, const QString &controller = firstController);
    // pairedDevices() gives nothing, as a stack without a list does.
    void setListMissing(bool missing);

    // Runs when a connect succeeds: the rest of the system seeing the device come back.
    std::function<void()> onConnected;
    // Answers a profile request of a connected device (`None` once it is up); refused without one.
    std::function<BluezError(const QString &uuid)> onConnectProfile;

    bool isConnected(const QString &address) const;
    int openCalls(const QString &address) const;
    int closeCalls(const QString &address) const;
    // The profiles asked for, in order.
    QStringList profileRequests() const { return m_profileRequests; }
    // The power states asked of the controller, in order.
    QList<bool> powerRequests(const QString &controller = firstController) const;

    std::optional<QList<PairedDevice>> pairedDevices() override;
    std::optional<PairedDevice> pairedDevice(const QString &address) override;
    QCoro::Task<BluezError> openConnection(QString address) override;
    QCoro::Task<BluezError> closeConnection(QString address) override;
    QCoro::Task<BluezError> connectProfile(QString address, QString uuid) override;
    bool serviceRuns() override { return m_serviceRuns; }
    QStringList controllers() override;
    QString controllerOf(const QString &address) override;
    bool isControllerPowered(const QString &controller = {}) override;
    QCoro::Task<> setControllerPowered(bool on, QString controller = {}) override;
    BluetoothChanges &changes() override { return m_changes; }

private:
    struct Entry
    {
        PairedDevice device;
        QString controller;
        BluezError refusal = BluezError::None;
        bool reconnectsOnPowerOn = false;
        bool connecting = false;
        std::chrono::nanoseconds connectDelay{0};
        int openCalls = 0;
        int closeCalls = 0;
    };
    struct Controller
    {
        QString name;
        bool on = true;
        PowerBehaviour behaviour = PowerBehaviour::Normal;
        QList<bool> requests = {};
    };
    Controller *controller(const QString &name); // the first for an empty name
    bool isOnController(const Entry &entry);
    Entry *find(const QString &address);
    const Entry *find(const QString &address) const;
    // The end of a connect under way.
    BluezError connected(const QString &address);
    QCoro::Task<> connectLater(QString address, std::chrono::nanoseconds delay);

    Clock &m_clock;
    BluetoothChanges m_changes;
    QList<Entry> m_entries;
    QList<Controller> m_controllers{Controller{firstController}};
    bool m_listMissing = false;
    bool m_serviceRuns = true;
    std::optional<std::chrono::nanoseconds> m_answerTimeout;
    QStringList m_profileRequests;
};

} // namespace calmport::test
