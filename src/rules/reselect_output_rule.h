#pragma once

#include "audio/audio_device.h"
#include "engine/rule.h"

#include <chrono>
#include <memory>

namespace calmport {

class AudioSystem;
class Clock;
class OutputTraces;
class Settings;

// The remedy for crackling or missing sound, run only on request: the output is switched to
// the built-in speakers, muted meanwhile, and straight back, or, where that cannot be done,
// closed for a moment and opened again, so that the sound server opens it afresh. What the
// switch changes is kept in the settings until it is put back (see OutputTraces).
class ReselectOutputRule final : public Rule
{
public:
    static constexpr std::chrono::milliseconds pause{500};
    // How long the built-in output stays muted, at most, for the streams to leave it.
    static constexpr std::chrono::milliseconds drainTimeout = std::chrono::seconds{1};

    ReselectOutputRule(AudioSystem &audio, Clock &clock, Settings &settings);
    ~ReselectOutputRule() override;

    QString id() const override { return QStringLiteral("reselect-output"); }
    QString title() const override { return QStringLiteral("Fix crackling or missing sound"); }
    bool isManual() const override { return true; }
    bool detect() const override { return false; }
    QCoro::Task<FixOutcome> fix() const override;

private:
    static QCoro::Task<FixOutcome> run(AudioSystem *audio, Clock *clock, OutputTraces *traces, Lifetime::Watch alive);
    // `traces` is the rule's: it is gone once `alive` reads false, and what it kept is put back
    // at the next start.
    static QCoro::Task<FixOutcome> switchThrough(AudioSystem *audio, Clock *clock, OutputTraces *traces, Lifetime::Watch alive, AudioDevice output,
                                                 AudioDevice builtIn);
    static QCoro::Task<FixOutcome> reopen(AudioSystem *audio, Clock *clock, AudioDevice output);

    AudioSystem &m_audio;
    Clock &m_clock;
    std::unique_ptr<OutputTraces> m_traces;
};

} // namespace calmport
