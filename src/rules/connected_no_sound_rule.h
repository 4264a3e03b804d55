#pragma once

#include "session/session_gate.h"

#include "engine/rule.h"

#include "bluetooth/headset_id.h"
#include "bluetooth/paired_device.h"

#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QSet>

#include <chrono>
#include <memory>
#include <optional>

namespace calmport {

class AudioSystem;
class BluetoothSystem;
class BusyDevice;
class Clock;
class Headsets;
struct AudioDevice;

// A headset that BlueZ calls connected, with an audio role, while the sound server has no
// card for it (after a resume, or a restart of the server's Bluetooth support). The engine
// evaluates it once the connection has settled. The fix asks BlueZ for the A2DP stream,
// reconnects once when that brings no card, and succeeds only when the headset has a sink.
// BlueZ answering that the stream is up or coming (AlreadyConnected, InProgress) is no
// failure: the fix waits for the card and reconnects nothing. Only the active login session
// judges or fixes: the server makes Bluetooth cards only there.
class ConnectedNoSoundRule final : public Rule
{
public:
    // How long the server may take to bring up the headset's sink after each request.
    static constexpr std::chrono::milliseconds sinkTimeout = std::chrono::seconds{10};
    // In a headset's first seconds the sound server asks BlueZ for its profiles itself; below
    // the engine's settle, so the evaluation after the connection judges it.
    static constexpr std::chrono::milliseconds connectGrace = std::chrono::seconds{4};

    // Leaves alone the device being connected or disconnected by the user (`busy`); judges and
    // fixes only while this login session is active.
    ConnectedNoSoundRule(AudioSystem &audio, BluetoothSystem &bluetooth, Headsets &headsets, const SessionWatcher &session, const BusyDevice &busy,
                         Clock &clock);
    ~ConnectedNoSoundRule() override;


    QString id() const override { return QStringLiteral("connected-no-sound"); }
    QString title() const override { return QStringLiteral("Bluetooth audio connected without sound"); }
    bool detect() const override;
    bool callsBluetooth() const override { return true; }
    QCoro::Task<FixOutcome> fix() const override;
    QString detail() const override;

private:
    std::optional<PairedDevice> silentDevice() const;
    std::optional<AudioDevice> sinkOf(const QString &address) const;
    QCoro::Task<bool> sinkComes(QString address) const;
    // Remembers which headset the default output was, so it can be that again once back.
    void followDefaultSink();
    // Notes when each device was first seen connected (or the session became active).
    void followConnections(bool sessionBecameActive = false);
    bool stillComingUp(const QString &address) const;

    AudioSystem &m_audio;
    BluetoothSystem &m_bluetooth;
    Headsets &m_headsets;
    const BusyDevice &m_busyDevice;
    Clock &m_clock;
    HeadsetId m_lastHeadsetSink; // the headset last seen as the default output
    QHash<QString, QDateTime> m_connectedSince; // by address; invalid: before the rule looked
    QSet<QString> m_known;                      // every paired device seen so far
    SessionGate m_session;
    std::unique_ptr<QObject> m_watch;
};

} // namespace calmport
