#pragma once

#include "bluetooth_backend.h"

#include <QVariantList>

#include <memory>

namespace calmport {

namespace bluez {
class MirrorState;
class MirrorThread;
} // namespace bluez

// Paired devices, connections and the default adapter's power, from BlueZ on the system bus.
// Reads come from a mirror kept current by BlueZ's announcements, so they never wait on the
// bus (apart from the very first load); connecting, disconnecting and switching power are
// blocking calls with their own timeouts, for worker threads. Without BlueZ everything reads
// empty and off. Make it on the main thread once the application object exists.
class BluezBackend final : public BluetoothBackend, public PowerBackend
{
public:
    BluezBackend();
    ~BluezBackend() override;

    std::optional<QList<Device>> pairedDevices() override;
    std::optional<Device> deviceWithAddress(const QString &address) override;
    int openConnection(const QString &address) override;
    int closeConnection(const QString &address) override;
    int connectProfile(const QString &address, const QString &uuid) override;
    int controllerPowerState() override;
    void setControllerPowerState(int state) override;

private:
    // Status 0 also when BlueZ answers `alreadyDone` (the device is in the wanted state).
    int callDevice(const QString &address, const QString &method, const QString &alreadyDone, int timeoutMs, const QVariantList &arguments = {});

    std::unique_ptr<bluez::MirrorState> m_state;
    std::unique_ptr<bluez::MirrorThread> m_thread;
};

} // namespace calmport
