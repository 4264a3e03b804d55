#pragma once

#include "bluetooth_backend.h"
#include "paired_device.h"

#include "core/lifetime.h"

#include <QList>
#include <QSet>
#include <QString>

#include <QCoroTask>

#include <chrono>
#include <optional>

namespace calmport {

class Clock;

// Paired devices and connections. Stateless over its backend. Reads are instant; the
// operations that take seconds are awaited: the stack's answers, the waits for a state
// (on the backend's announcements) and the pauses (on the clock). None holds a thread.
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

    // Whether the device offers headset audio: the A2DP sink, or the hands-free or headset role.
    static bool offersAudio(const PairedDevice &device);

    BluetoothSystem(BluetoothBackend &backend, Clock &clock) : m_backend(backend), m_clock(clock) {}

    // The paired devices as the stack lists them, and one of them by its address.
    QList<PairedDevice> pairedDevices() const;
    std::optional<PairedDevice> pairedDevice(const QString &address) const;
    QSet<QString> connectedAddresses() const;
    // The devices' names, in order, joined by commas; empty for none.
    QString namesOf(const QSet<QString> &addresses) const;
    // The names of those devices that are not connected now; empty when all are.
    QString namesNotConnected(const QSet<QString> &addresses) const;
    // Whether the stack lists high-quality playback (an A2DP sink) for the device.
    static bool offersA2dp(const PairedDevice &device) { return device.uuids.contains(a2dpSinkUuid, Qt::CaseInsensitive); }
    // Asks for the state; `None` once the device is in it, else why not.
    QCoro::Task<BluezError> setConnected(QString address, bool connected) const;
    QCoro::Task<> waitUntil(QString address, bool connected, std::chrono::milliseconds timeout = std::chrono::seconds{10}) const;
    QCoro::Task<BluezError> reconnect(PairedDevice device) const;
    // How the stack answered a profile request.
    enum class ProfileAnswer {
        Up,      // brought up now
        Pending, // up already, or being brought up (by the sound server, say): wait, do not ask again
        Failed,
    };
    // Brings up one profile of a connected device, such as a headset's lost A2DP stream.
    QCoro::Task<ProfileAnswer> connectProfile(QString address, QString uuid) const;
    QCoro::Task<QList<Reconnect>> restore(QSet<QString> addresses, int attempts = 3) const;
    // Resolves once the stack's devices have been read for the first time.
    QCoro::Task<> loaded() const;

    Clock &clock() const { return m_clock; }
    // Announces every change the reads above can see (from the stack's own signals).
    BluetoothChanges &changes() const { return m_backend.changes(); }

private:
    // Asks for a connection. When the stack is still connecting (no answer in time, or an
    // attempt under way), the device's state within the usual wait decides.
    QCoro::Task<BluezError> open(QString address) const;
    QCoro::Task<bool> reaches(QString address, bool connected, std::chrono::milliseconds timeout) const;

    BluetoothBackend &m_backend;
    Clock &m_clock;
    Lifetime m_lifetime; // an answer or a timer may resume a coroutine after this is gone
};

} // namespace calmport
