#pragma once

#include <QList>
#include <QObject>
#include <QString>
#include <QStringList>

#include <QCoroTask>

#include <optional>

namespace calmport {

// Announces that a device or the controller may have changed. May be emitted from any
// thread; each receiver hears it on its own.
class BluetoothChanges final : public QObject
{
    Q_OBJECT

Q_SIGNALS:
    void changed();
};

// What the Bluetooth logic needs of the system's Bluetooth stack. Reads are instant;
// connecting and disconnecting are awaited (seconds) and hold no thread. Use it from the
// thread that owns the awaiting coroutines.
class BluetoothBackend
{
public:
    struct Device
    {
        std::optional<QString> address; // nothing when the stack gives none
        std::optional<QString> name;    // nothing when the device has no name
        bool connected = false;
        std::optional<int> battery = std::nullopt; // percent; nothing when the stack reports none
        QStringList uuids = {};     // the service UUIDs the stack lists for it, in lower case
    };

    // Statuses of a connection change; any other non-zero status is a failure.
    static constexpr int success = 0;
    // The stack is still at it: its answer did not come in time, or another attempt runs.
    static constexpr int stillConnecting = 2;
    // A profile asked for is up already (BlueZ's AlreadyConnected).
    static constexpr int alreadyConnected = 7;

    virtual ~BluetoothBackend() = default;

    // The paired devices in the stack's order; nothing when the stack gives no list.
    virtual std::optional<QList<Device>> pairedDevices() = 0;
    // The device with this address, or nothing.
    virtual std::optional<Device> deviceWithAddress(const QString &address) = 0;
    virtual QCoro::Task<int> openConnection(QString address) = 0;
    virtual QCoro::Task<int> closeConnection(QString address) = 0;
    // Brings up one profile (a service UUID) of a connected device; `success` once it is up.
    virtual QCoro::Task<int> connectProfile(QString address, QString uuid) = 0;
    // Emits after every change the reads above can see.
    virtual BluetoothChanges &changes() = 0;
    // False while the stack's devices are still being read for the first time (the reads
    // above give none meanwhile); its end is announced by changes().
    virtual bool isLoaded() const { return true; }
};

// The controllers' power switches. A controller is named by the stack ("/org/bluez/hci1"); an
// empty name stands for the first one. Only a reading of 1 means on.
class PowerBackend
{
public:
    virtual ~PowerBackend() = default;
    // Every controller, in the stack's order.
    virtual QStringList controllers() = 0;
    // The controller a paired device belongs to; empty when unknown.
    virtual QString controllerOf(const QString &address) = 0;
    virtual int controllerPowerState(const QString &controller = {}) = 0;
    // Asks for 1 (on) or 0 (off); the change itself shows in the reading, announced by changes().
    virtual QCoro::Task<> setControllerPowerState(int state, QString controller = {}) = 0;
    virtual BluetoothChanges &changes() = 0;
};

} // namespace calmport
