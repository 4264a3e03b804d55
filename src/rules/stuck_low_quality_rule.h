#pragma once

#include "audio/high_quality_switch.h"
#include "engine/rule.h"

namespace calmport {

class AudioSystem;
class BluetoothSystem;
struct AudioDevice;

// Bluetooth headphones left in the low-quality call mode with no call going on. The fix switches
// their card to its high-quality profile (asking BlueZ for that stream first when it is gone),
// and reconnects them only when that fails; it succeeds only once the output plays at a high rate.
class StuckLowQualityRule final : public Rule
{
public:
    StuckLowQualityRule(AudioSystem &audio, BluetoothSystem &bluetooth) : m_audio(audio), m_bluetooth(bluetooth) {}

    QString id() const override { return QStringLiteral("stuck-low-quality"); }
    QString title() const override { return QStringLiteral("Headphones stuck in low quality"); }
    RuleKind kind() const override { return RuleKind::StuckLowQuality; }
    bool detect() const override;
    QCoro::Task<FixOutcome> fix() const override;

private:
    static constexpr double lowRateCeiling = HighQualitySwitch::lowRateCeiling; // a rate equal to it counts as low

    // Whether the default output is these headphones, running above the ceiling.
    bool playsInHighQuality(const AudioDevice &headphones) const;
    // Switches the headphones' card to high quality; true once they play at a high rate.
    QCoro::Task<bool> switchCard(AudioDevice output) const;
    // Asks BlueZ for the headphones' A2DP stream.
    QCoro::Task<bool> connectA2dp(AudioDevice output) const;
    static QCoro::Task<FixOutcome> reconnect(const BluetoothSystem &bluetooth, AudioDevice output);

    AudioSystem &m_audio;
    BluetoothSystem &m_bluetooth;
};

} // namespace calmport
