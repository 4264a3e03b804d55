#pragma once

#include "bluez_error.h"
#include "paired_device.h"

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
    virtual ~BluetoothBackend() = default;

    // The paired devices in the stack's order, each with its Bluetooth side only (a device the
    // stack gives no address is left out); nothing when the stack gives no list.
    virtual std::optional<QList<PairedDevice>> pairedDevices() = 0;
    // The device with this address, or nothing.
    virtual std::optional<PairedDevice> pairedDevice(const QString &address) = 0;
    // `None` also when the device is connected already.
    virtual QCoro::Task<BluezError> openConnection(QString address) = 0;
    // `None` also when the device is not connected.
    virtual QCoro::Task<BluezError> closeConnection(QString address) = 0;
    // Brings up one profile (a service UUID) of a connected device; `None` once it is up.
    virtual QCoro::Task<BluezError> connectProfile(QString address, QString uuid) = 0;
    // Emits after every change the reads above can see.
    virtual BluetoothChanges &changes() = 0;
    // False while the stack's devices are still being read for the first time (the reads
    // above give none meanwhile); its end is announced by changes().
    virtual bool isLoaded() const { return true; }
};

// The controllers' power switches. A controller is named by the stack ("/org/bluez/hci1"); an
// empty name stands for the first one. A controller that is not there reads off.
class PowerBackend
{
public:
    virtual ~PowerBackend() = default;
    // Whether the Bluetooth service answers at all.
    virtual bool serviceRuns() = 0;
    // Every controller, in the stack's order.
    virtual QStringList controllers() = 0;
    // The controller a paired device belongs to; empty when unknown.
    virtual QString controllerOf(const QString &address) = 0;
    virtual bool isControllerPowered(const QString &controller = {}) = 0;
    // Asks for on or off; the change itself shows in the reading, announced by changes().
    virtual QCoro::Task<> setControllerPowered(bool on, QString controller = {}) = 0;
    virtual BluetoothChanges &changes() = 0;
};

} // namespace calmport
