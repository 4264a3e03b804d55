#include "reselect_output_rule.h"

#include "audio/audio_system.h"
#include "core/clock.h"
#include "core/wait_until.h"

namespace calmport {

QCoro::Task<FixOutcome> ReselectOutputRule::fix() const
{
    return run(&m_audio, &m_clock);
}

QCoro::Task<FixOutcome> ReselectOutputRule::run(AudioSystem *audio, Clock *clock)
{
    const auto output = audio->defaultOutput();
    if (!output)
        co_return FixOutcome::failed(QStringLiteral("no output device"));
    const auto builtIn = output->isBuiltIn() ? std::nullopt : audio->builtInOutput();
    // Named tasks throughout: g++ 12 destroys temporaries inside a co_await expression twice.
    auto path = builtIn ? switchThrough(audio, clock, *output, *builtIn) : reopen(audio, clock, *output);
    co_return co_await path;
}

// The streams that follow the default pass through the built-in output while it is muted, so
// the user hears nothing from a device they did not pick. Whatever happens, its mute is put
// back as it was: a refused mute may still have taken effect, so it is undone all the same.
QCoro::Task<FixOutcome> ReselectOutputRule::switchThrough(AudioSystem *audio, Clock *clock, AudioDevice output, AudioDevice builtIn)
{
    const bool wasMuted = audio->isMuted(builtIn).value_or(false);
    const bool wasRunning = audio->isRunning(builtIn);
    FixOutcome outcome = FixOutcome::failed(QStringLiteral("could not switch output"));
    bool muted = wasMuted;
    if (!muted) {
        auto muting = audio->setMuted(builtIn, true);
        muted = co_await muting;
    }
    if (muted) {
        auto away = audio->setDefaultOutput(builtIn);
        if (co_await away) {
            auto pausing = clock->sleep(pause);
            co_await pausing;
            auto back = audio->setDefaultOutput(output);
            if (co_await back) {
                outcome = FixOutcome::fixed(QStringLiteral("output re-selected: ") + output.name);
                // PipeWire moves the streams after it acknowledges the default: unmuted too
                // soon, their last moments there would be heard.
                auto drained = waitUntil(&audio->server(), &SoundServer::deviceUpdated, *clock, drainTimeout,
                                         [audio, builtIn, wasRunning] { return !wasRunning && !audio->isRunning(builtIn); });
                co_await drained;
            } else {
                outcome = FixOutcome::failed(QStringLiteral("could not switch back to ") + output.name);
            }
        }
    }
    if (!wasMuted) {
        auto unmuting = audio->setMuted(builtIn, false);
        if (!co_await unmuting)
            outcome = FixOutcome::failed(QStringLiteral("could not unmute ") + builtIn.name);
    }
    co_return outcome;
}

// The sound server has no rate to set: closing the device and opening it afresh is a suspend
// and a resume. The resume is sent whatever the suspend answered (it may have taken effect
// unanswered), so the device is never left closed by this path. PipeWire's pulse server
// acknowledges a resume without acting on it and opens the device again when a stream needs it.
QCoro::Task<FixOutcome> ReselectOutputRule::reopen(AudioSystem *audio, Clock *clock, AudioDevice output)
{
    if (!audio->sampleRate(output))
        co_return FixOutcome::failed(QStringLiteral("no alternative sample rate"));
    auto closing = audio->suspend(output);
    co_await closing;
    auto pausing = clock->sleep(pause);
    co_await pausing;
    auto opening = audio->resume(output);
    if (co_await opening)
        co_return FixOutcome::fixed(QStringLiteral("output reopened: ") + output.name);
    co_return FixOutcome::failed(QStringLiteral("could not reopen ") + output.name);
}

} // namespace calmport
