#include "reselect_output_rule.h"

#include "audio/audio_system.h"
#include "core/clock.h"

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

QCoro::Task<FixOutcome> ReselectOutputRule::switchThrough(AudioSystem *audio, Clock *clock, AudioDevice output, AudioDevice builtIn)
{
    auto away = audio->setDefaultOutput(builtIn);
    if (!co_await away)
        co_return FixOutcome::failed(QStringLiteral("could not switch output"));
    auto pausing = clock->sleep(pause);
    co_await pausing;
    auto back = audio->setDefaultOutput(output);
    if (co_await back)
        co_return FixOutcome::fixed(QStringLiteral("output re-selected: ") + output.name);
    co_return FixOutcome::failed(QStringLiteral("could not switch back to ") + output.name);
}

// The sound server has no rate to set: what changing it does for the user, closing the
// device and opening it afresh, is a suspend and a resume. The resume is sent whatever the
// suspend answered (it may have taken effect unanswered), so the device is never left closed
// by this path.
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
        co_return FixOutcome::fixed(QStringLiteral("sample rate reset on ") + output.name);
    co_return FixOutcome::failed(QStringLiteral("could not restore sample rate"));
}

} // namespace calmport
