#pragma once

#include <QList>
#include <QString>

#include <optional>

namespace calmport {

// What the Bluetooth logic needs of the system's Bluetooth stack. Implementations must be
// callable from worker threads; connect and disconnect may block for seconds.
class BluetoothBackend
{
public:
    struct Device
    {
        std::optional<QString> address; // nothing when the stack gives none
        std::optional<QString> name;    // nothing when the device has no name
        bool connected = false;
    };

    virtual ~BluetoothBackend() = default;

    // The paired devices in the stack's order; nothing when the stack gives no list.
    virtual std::optional<QList<Device>> pairedDevices() = 0;
    // The device with this address, or nothing.
    virtual std::optional<Device> deviceWithAddress(const QString &address) = 0;
    // Status 0 when the connection was made / closed.
    virtual int openConnection(const QString &address) = 0;
    virtual int closeConnection(const QString &address) = 0;
    // Status 0 when the profile (a service UUID) of the connected device is up.
    virtual int connectProfile(const QString &address, const QString &uuid) = 0;
};

// The controller's power switch. Only a reading of 1 means on.
class PowerBackend
{
public:
    virtual ~PowerBackend() = default;
    virtual int controllerPowerState() = 0;
    virtual void setControllerPowerState(int state) = 0; // 1 on, 0 off; the change is observed by polling
};

} // namespace calmport
