#pragma once

#include "session/session_gate.h"

#include "bluetooth/bluetooth_system.h"
#include "engine/rule.h"

namespace calmport {

class AudioSystem;
class Clock;
class Headsets;
struct AudioDevice;
struct Card;

// Bluetooth headphones left in their call profile with no call going on, though they could
// play in high quality. The fix switches their card back to its high-quality profile (asking
// BlueZ for that stream first when it is gone), and reconnects them only when that fails; it
// succeeds only once the output plays at a high rate. A call on the headset is never touched,
// and only the active login session asks BlueZ for anything.
class StuckLowQualityRule final : public Rule
{
public:
    // How long the server has to bring high quality back by itself after a call.
    static constexpr std::chrono::milliseconds afterCall = std::chrono::seconds{3};

    // Notes its fixes in `headsets`, as the microphone rule does, whose fix also leaves the call
    // profile.
    // Asks BlueZ for streams and connections only while this login session (`session`) is active.
    StuckLowQualityRule(AudioSystem &audio, BluetoothSystem &bluetooth, Headsets &headsets, const SessionWatcher &session, Clock &clock);

    QString id() const override { return QStringLiteral("stuck-low-quality"); }
    QString title() const override { return QStringLiteral("Headphones stuck in low quality"); }
    bool detect() const override;
    bool callsBluetooth() const override { return true; }
    QCoro::Task<FixOutcome> fix() const override;
    bool fixesAutomatically() const override;
    QString choice() const override;
    QString detail() const override;

private:
    QCoro::Task<FixOutcome> leaveHandsFree(AudioDevice sink) const;
    // Whether the default output is these headphones, running above the call profile's rate.
    bool playsInHighQuality(const AudioDevice &headphones) const;
    // Switches the headphones' card to high quality; true once they play at a high rate.
    QCoro::Task<bool> switchCard(AudioDevice sink) const;
    // Asks BlueZ for the headphones' A2DP stream.
    QCoro::Task<BluetoothSystem::ProfileAnswer> connectA2dp(AudioDevice sink) const;
    static QCoro::Task<FixOutcome> reconnect(const BluetoothSystem &bluetooth, std::optional<PairedDevice> device, QString shown);

    AudioSystem &m_audio;
    BluetoothSystem &m_bluetooth;
    Headsets &m_headsets;
    Clock &m_clock;
    SessionGate m_session;
};

} // namespace calmport
