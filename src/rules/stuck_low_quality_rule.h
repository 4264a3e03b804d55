#pragma once

#include "engine/rule.h"

namespace calmport {

class AudioSystem;
class BluetoothSystem;
struct AudioDevice;

// Bluetooth headphones left in the low-quality call mode with no call going on. The fix
// disconnects and reconnects them, which brings them back in the high-quality mode.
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
    static constexpr double lowRateCeiling = 24000.0; // Hz; a rate equal to it counts as low

    static QCoro::Task<FixOutcome> reconnect(const BluetoothSystem &bluetooth, AudioDevice output);

    AudioSystem &m_audio;
    BluetoothSystem &m_bluetooth;
};

} // namespace calmport
