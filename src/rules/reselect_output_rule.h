#pragma once

#include "audio/audio_device.h"
#include "engine/rule.h"

#include <chrono>
#include <optional>

namespace calmport {

class AudioSystem;
class Clock;

// The remedy for crackling or missing sound, run only on request: the output is switched to
// the built-in speakers and straight back, or, where that cannot be done, moved to another
// sample rate and back, so that the sound system opens it afresh.
class ReselectOutputRule final : public Rule
{
public:
    static constexpr std::chrono::nanoseconds pause{500'000'000};

    ReselectOutputRule(AudioSystem &audio, Clock &clock) : m_audio(audio), m_clock(clock) {}

    QString id() const override { return QStringLiteral("reselect-output"); }
    QString title() const override { return QStringLiteral("Fix crackling or missing sound"); }
    bool isManual() const override { return true; }
    RuleKind kind() const override { return RuleKind::ReselectOutput; }
    bool detect() const override { return false; }
    QCoro::Task<FixOutcome> fix() const override;

private:
    // Where a run stands after its first change, before the pause.
    struct Step
    {
        std::optional<FixOutcome> finished; // the run ended before any pause
        AudioDevice output;                 // the output to restore
        std::optional<double> startRate;    // set on the sample-rate path
    };

    static QCoro::Task<FixOutcome> run(AudioSystem *audio, Clock *clock);
    static Step change(AudioSystem *audio);
    static FixOutcome restore(AudioSystem *audio, Step step);

    AudioSystem &m_audio;
    Clock &m_clock;
};

} // namespace calmport
