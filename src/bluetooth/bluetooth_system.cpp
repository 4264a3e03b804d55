#include "bluetooth_system.h"

#include "audio/audio_device.h"
#include "engine/clock.h"

#include <algorithm>
#include <chrono>

namespace calmport {
namespace {
constexpr auto pollInterval = std::chrono::milliseconds(500);
constexpr auto retryPause = std::chrono::seconds(2);
} // namespace

QList<BluetoothBackend::Device> BluetoothSystem::paired() const
{
    return m_backend.pairedDevices().value_or(QList<BluetoothBackend::Device>{});
}

QList<Peer> BluetoothSystem::peers() const
{
    QList<Peer> result;
    for (const auto &device : paired()) {
        if (!device.address)
            continue;
        result.append(Peer{*device.address, device.name.value_or(*device.address), device.connected});
    }
    std::stable_sort(result.begin(), result.end(), [](const Peer &a, const Peer &b) {
        if (a.connected != b.connected)
            return a.connected;
        return a.name.toLower() < b.name.toLower();
    });
    return result;
}

QSet<QString> BluetoothSystem::connectedAddresses() const
{
    QSet<QString> result;
    for (const auto &device : paired()) {
        if (device.address && device.connected)
            result.insert(*device.address);
    }
    return result;
}

std::optional<BluetoothBackend::Device> BluetoothSystem::device(const QString &address) const
{
    return m_backend.deviceWithAddress(address);
}

std::optional<BluetoothBackend::Device> BluetoothSystem::deviceFor(const AudioDevice &audio) const
{
    const QString uid = audio.uid.toLower();
    const auto devices = paired();
    for (const auto &device : devices) {
        if (device.address && uid.contains(device.address->toLower()))
            return device;
    }
    for (const auto &device : devices) {
        if (device.name && *device.name == audio.name)
            return device;
    }
    return std::nullopt;
}

bool BluetoothSystem::setConnected(const QString &address, bool connected) const
{
    const auto found = device(address);
    if (!found)
        return false;
    if (connected)
        return found->connected || m_backend.openConnection(address) == 0;
    return !found->connected || m_backend.closeConnection(address) == 0;
}

void BluetoothSystem::waitUntil(const QString &address, bool connected, double timeoutSeconds) const
{
    const QDateTime deadline = m_clock.now().addMSecs(qint64(timeoutSeconds * 1000));
    while (m_clock.now() < deadline) {
        const auto found = device(address);
        if (found && found->connected == connected)
            return;
        m_clock.block(pollInterval);
    }
}

bool BluetoothSystem::reconnect(const BluetoothBackend::Device &device) const
{
    if (!device.address)
        return false;
    // The value may be older than the connection: setConnected asks the stack for the state now.
    setConnected(*device.address, false);
    m_clock.block(retryPause);
    return setConnected(*device.address, true);
}

bool BluetoothSystem::connectProfile(const QString &address, const QString &uuid) const
{
    return m_backend.connectProfile(address, uuid) == 0;
}

QList<BluetoothSystem::Reconnect> BluetoothSystem::restore(const QSet<QString> &addresses, int attempts) const
{
    QSet<QString> targets = addresses;
    targets.subtract(connectedAddresses());
    QList<Reconnect> results;
    for (const QString &address : std::as_const(targets)) {
        const auto found = device(address);
        if (!found)
            continue;
        const QString name = found->name.value_or(address);
        bool ok = false;
        for (int attempt = 1; attempt <= attempts; ++attempt) {
            const auto current = device(address);
            if ((current && current->connected) || m_backend.openConnection(address) == 0) {
                ok = true;
                break;
            }
            if (attempt < attempts)
                m_clock.block(retryPause);
        }
        results.append(Reconnect{name, ok});
    }
    return results;
}

} // namespace calmport
