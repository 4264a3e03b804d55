#pragma once

#include "audio/audio_device.h"
#include "engine/rule.h"

namespace calmport {

class AudioSystem;
class Clock;

// A Bluetooth microphone holds the headset in its two-way call mode while a built-in
// microphone could take over. The fix makes the built-in microphone the default input, moves
// the recordings that follow the default along with it and, once nothing records from the
// headset any more, brings the headset's card back to its high-quality profile.
class MicCodecRule final : public Rule
{
public:
    MicCodecRule(AudioSystem &audio, Clock &clock) : m_audio(audio), m_clock(clock) {}

    QString id() const override { return QStringLiteral("mic-codec"); }
    QString title() const override { return QStringLiteral("Bluetooth mic is lowering sound quality"); }
    RuleKind kind() const override { return RuleKind::MicCodec; }
    bool detect() const override;
    QCoro::Task<FixOutcome> fix() const override;

private:
    QCoro::Task<> freeHeadset(AudioDevice microphone, AudioDevice builtIn) const;

    AudioSystem &m_audio;
    Clock &m_clock;
};

} // namespace calmport
