#pragma once

#include "audio/audio_device.h"
#include "engine/rule.h"

#include <chrono>

namespace calmport {

class AudioSystem;
class Clock;

// A Bluetooth microphone as the default input holds the headset in its call profile (or
// something records from it) while a built-in microphone could take over. The fix makes the
// built-in microphone the default input, the recordings that follow the default go along (a
// recording that chose the headset's microphone stays) and, once nothing records from the
// headset any more, the headset's card goes back to its high-quality profile.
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
    // How long PulseAudio may take to report the recordings it moved with the default.
    static constexpr std::chrono::milliseconds serverMoves{2000};

    QCoro::Task<> freeHeadset(AudioDevice microphone, AudioDevice builtIn) const;

    AudioSystem &m_audio;
    Clock &m_clock;
};

} // namespace calmport
