#pragma once

#include "bluetooth_backend.h"

#include "core/lifetime.h"

#include <QVariantList>

#include <chrono>
#include <memory>

namespace calmport {

namespace bluez {
class MirrorState;
class Mirror;
} // namespace bluez

// Paired devices, connections and the adapters' power, from BlueZ on the system bus.
// Reads come from a mirror kept current by BlueZ's announcements, so they never wait on the
// bus and read empty until the first load has ended; connecting, disconnecting and switching
// power are awaited calls with their own timeouts. Without BlueZ everything reads empty and
// off. Make it on the main thread once the application object exists, and await it there.
class BluezBackend final : public BluetoothBackend, public PowerBackend
{
public:
    // A Connect that takes longer is reported as still connecting: BlueZ may yet finish it.
    static constexpr std::chrono::milliseconds defaultConnectTimeout = std::chrono::seconds{15};

    explicit BluezBackend(std::chrono::milliseconds connectTimeout = defaultConnectTimeout);
    ~BluezBackend() override;

    std::optional<QList<PairedDevice>> pairedDevices() override;
    std::optional<PairedDevice> pairedDevice(const QString &address) override;
    QCoro::Task<BluezError> openConnection(QString address) override;
    QCoro::Task<BluezError> closeConnection(QString address) override;
    QCoro::Task<BluezError> connectProfile(QString address, QString uuid) override;
    QStringList controllers() override;
    QString controllerOf(const QString &address) override;
    bool isControllerPowered(const QString &controller = {}) override;
    QCoro::Task<> setControllerPowered(bool on, QString controller = {}) override;
    BluetoothChanges &changes() override { return m_changes; }
    bool isLoaded() const override;
    bool serviceRuns() override;

private:
    // `None` also when BlueZ answers `alreadyDone` (the device is in the wanted state); any
    // other error is logged here, naming the device.
    QCoro::Task<BluezError> callDevice(QString address, QString method, BluezError alreadyDone, std::chrono::milliseconds timeout, QVariantList arguments = {});

    std::chrono::milliseconds m_connectTimeout;
    BluetoothChanges m_changes; // outlives the mirror, which announces through it
    std::unique_ptr<bluez::MirrorState> m_state;
    std::unique_ptr<bluez::Mirror> m_mirror;
    Lifetime m_lifetime; // BlueZ's answer may come after the backend is gone
};

} // namespace calmport
