#pragma once

#include "bluetooth_backend.h"
#include "peer.h"

#include <QList>
#include <QSet>
#include <QString>

#include <optional>

namespace calmport {

class Clock;
struct AudioDevice;

// Paired devices and connections. Stateless over its backend; several operations block for
// seconds (all pauses go through the clock), so callers run them on worker threads.
class BluetoothSystem
{
public:
    // The result of bringing one device back.
    struct Reconnect
    {
        QString name;
        bool ok = false;
        friend bool operator==(const Reconnect &, const Reconnect &) = default;
    };

    // A headset's high-quality playback role (A2DP sink).
    static constexpr QStringView a2dpSinkUuid = u"0000110b-0000-1000-8000-00805f9b34fb";

    BluetoothSystem(BluetoothBackend &backend, Clock &clock) : m_backend(backend), m_clock(clock) {}

    QList<BluetoothBackend::Device> paired() const;
    QList<Peer> peers() const;
    QSet<QString> connectedAddresses() const;
    std::optional<BluetoothBackend::Device> device(const QString &address) const;
    std::optional<BluetoothBackend::Device> deviceFor(const AudioDevice &audio) const;
    bool setConnected(const QString &address, bool connected) const;
    void waitUntil(const QString &address, bool connected, double timeoutSeconds = 10) const;
    bool reconnect(const BluetoothBackend::Device &device) const;
    // Brings up one profile of a connected device, such as a headset's lost A2DP stream.
    bool connectProfile(const QString &address, const QString &uuid) const;
    QList<Reconnect> restore(const QSet<QString> &addresses, int attempts = 3) const;

    Clock &clock() const { return m_clock; }

private:
    BluetoothBackend &m_backend;
    Clock &m_clock;
};

} // namespace calmport
