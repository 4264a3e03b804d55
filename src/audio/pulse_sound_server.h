#pragma once

#include "sound_server.h"

#include "core/lifetime.h"

#include <memory>

namespace calmport {

// The sound server through libpulse: PulseAudio, or PipeWire's pulse server.
//
// libpulse runs on a thread of its own; every report it receives is handed to this object's
// thread and applied to the state there, in the order received, so reads on this thread
// never wait and see one consistent state. A write's answer is applied before the write
// completes, so a read right after a successful write sees it.
//
// When the server goes away the state empties and the connection is tried again, waiting
// longer after each failed attempt (up to longestRetry).
//
// On PipeWire, a Bluetooth card's profile switch is followed, refreshDelay later, by a fresh
// reading (see refresh()): PipeWire's pulse server can keep giving a connection its view from
// before the switch.
class PulseSoundServer final : public SoundServer
{
    Q_OBJECT

public:
    static constexpr std::chrono::milliseconds firstRetry{100};
    static constexpr std::chrono::milliseconds longestRetry = std::chrono::seconds{5};
    static constexpr std::chrono::milliseconds refreshDelay = std::chrono::seconds{1};

    // `server` is a libpulse server string; empty means the user's server.
    explicit PulseSoundServer(const QString &server = {}, QObject *parent = nullptr);
    ~PulseSoundServer() override;

    // Reads the whole state again over a new connection, which then replaces the current one.
    // The state stays readable meanwhile; `changed` tells what the new reading changed.
    void refresh();

    // Requests sent to the server so far, each one a round trip.
    quint64 requestsSent() const;

    QCoro::Task<bool> setDefaultSink(const QString &name, QString why) override;
    QCoro::Task<bool> setMomentaryDefaultSink(const QString &name, QString why) override;
    QCoro::Task<bool> setDefaultSource(const QString &name, QString why) override;
    QCoro::Task<bool> setCardProfile(const QString &card, const QString &profile, QString why) override;
    QCoro::Task<bool> setSuspended(DeviceKind kind, const QString &name, bool suspended, QString why) override;
    QCoro::Task<bool> setMuted(DeviceKind kind, const QString &name, bool muted, QString why) override;
    QCoro::Task<bool> moveRecordingStream(quint32 stream, const QString &source, QString why) override;
    // WirePlumber 0.5 does, unless its setting says not (read with pw-metadata); 0.4 switches
    // only for streams in its list of call roles and applications, and PulseAudio never.
    QCoro::Task<bool> switchesHeadsetsForCalls() override;

private:
    struct Private;
    std::unique_ptr<Private> d;
    Lifetime m_lifetime; // pw-metadata may end after this is gone
};

} // namespace calmport
