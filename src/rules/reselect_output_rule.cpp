#include "reselect_output_rule.h"

#include "audio/audio_system.h"
#include "output_traces.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/wait_until.h"

namespace calmport {

ReselectOutputRule::ReselectOutputRule(AudioSystem &audio, Clock &clock, Settings &settings)
    : m_audio(audio), m_clock(clock), m_traces(std::make_unique<OutputTraces>(audio, settings))
{
}

ReselectOutputRule::~ReselectOutputRule() = default;

QCoro::Task<FixOutcome> ReselectOutputRule::fix() const
{
    const Lifetime::Watch alive = watch();
    m_traces->setFixing(true);
    auto running = run(&m_audio, &m_clock, m_traces.get(), alive);
    const FixOutcome outcome = co_await running;
    if (!alive)
        co_return gone();
    m_traces->setFixing(false);
    co_return outcome;
}

QCoro::Task<FixOutcome> ReselectOutputRule::run(AudioSystem *audio, Clock *clock, OutputTraces *traces, Lifetime::Watch alive)
{
    const auto output = audio->defaultSink();
    if (!output) {
        qCInfo(lcRules) << "crackling fix: there is no default output";
        co_return FixOutcome::failed(QStringLiteral("no output device"));
    }
    const auto builtIn = output->isBuiltIn() ? std::nullopt : audio->builtInSink();
    // Named before it is awaited: see "Coroutines" in docs/architecture.md.
    auto path = builtIn ? switchThrough(audio, clock, traces, alive, *output, *builtIn) : reopen(audio, clock, *output);
    co_return co_await path;
}

// The streams that follow the default pass through the built-in output while it is muted, so
// the user hears nothing from a device they did not pick. Whatever happens, its mute is put
// back as it was: a refused mute may still have taken effect, so it is undone all the same.
// Each change is kept in `traces` before it is made, and forgotten once it is undone.
QCoro::Task<FixOutcome> ReselectOutputRule::switchThrough(AudioSystem *audio, Clock *clock, OutputTraces *traces, Lifetime::Watch alive,
                                                          AudioDevice output, AudioDevice builtIn)
{
    qCInfo(lcRules).noquote() << QStringLiteral("crackling fix: passing %1 through the muted %2").arg(output.description, builtIn.description);
    const bool wasMuted = audio->isMuted(builtIn).value_or(false);
    const bool wasRunning = audio->isRunning(builtIn);
    FixOutcome outcome = FixOutcome::failed(QStringLiteral("could not switch output"));
    OutputTraces::Trace trace{builtIn.name, false, {}};
    bool muted = wasMuted;
    if (wasMuted) {
        qCInfo(lcRules).noquote() << QStringLiteral("%1 is muted by the user: it stays muted").arg(builtIn.description);
    } else {
        trace.muted = true;
        traces->keep(trace);
        auto muting = audio->setMuted(builtIn, true, QStringLiteral("crackling fix: the pass-through is not heard"));
        muted = co_await muting;
        if (!alive)
            co_return gone();
    }
    if (muted) {
        trace.output = output.name;
        traces->keep(trace);
        // Not the configured default: WirePlumber would remember the speakers and fall back on them.
        auto away = audio->setMomentaryDefaultSink(builtIn, QStringLiteral("crackling fix: passing %1 through it").arg(output.description));
        const bool wentAway = co_await away;
        if (!alive)
            co_return gone();
        if (wentAway) {
            auto pausing = clock->sleep(pause);
            co_await pausing;
            if (!alive)
                co_return gone();
            outcome = FixOutcome::failed(QStringLiteral("could not switch back to ") + output.description);
            if (!audio->server().isReady()) {
                qCWarning(lcRules).noquote() << QStringLiteral("the sound server went away during the pause: %1 is put back when it is back")
                                                    .arg(output.description);
            } else if (audio->device(DeviceKind::Sink, output.name)) {
                auto back = audio->setMomentaryDefaultSink(output, QStringLiteral("crackling fix: back to %1").arg(output.description));
                const bool wentBack = co_await back;
                if (!alive)
                    co_return gone();
                if (wentBack) {
                    trace.output.clear();
                    outcome = FixOutcome::fixed(QStringLiteral("output re-selected: ") + output.description);
                    // PipeWire moves the streams after it acknowledges the default: unmuted too
                    // soon, their last moments there would be heard.
                    auto drained = waitUntil(&audio->server(), &SoundServer::deviceUpdated, *clock, drainTimeout,
                                             [audio, builtIn, wasRunning] { return !wasRunning && !audio->isRunning(builtIn); });
                    co_await drained;
                    if (!alive)
                        co_return gone();
                }
            } else {
                // The server's own choice stands until the output is back (OutputTraces).
                qCInfo(lcRules).noquote() << QStringLiteral("%1 went away during the pause: the default output stays the server's choice, %2, "
                                                            "until it is back")
                                                 .arg(output.description, audio->server().defaultSink());
            }
        } else if (audio->server().defaultSink() != builtIn.name) {
            trace.output.clear();
        }
    }
    if (!wasMuted) {
        auto unmuting = audio->setMuted(builtIn, false, QStringLiteral("crackling fix: its mute as it was"));
        const bool unmuted = co_await unmuting;
        if (!alive)
            co_return gone();
        if (unmuted)
            trace.muted = false;
        else
            outcome = FixOutcome::failed(QStringLiteral("could not unmute ") + builtIn.description);
    }
    // What could not be put back now is put back when the server is next back.
    traces->keep(trace);
    co_return outcome;
}

// The sound server has no rate to set: closing the device and opening it afresh is a suspend
// and a resume. The resume is sent whatever the suspend answered (it may have taken effect
// unanswered), so the device is never left closed by this path. PipeWire's pulse server
// acknowledges a resume without acting on it and opens the device again when a stream needs it.
QCoro::Task<FixOutcome> ReselectOutputRule::reopen(AudioSystem *audio, Clock *clock, AudioDevice output)
{
    if (!audio->sampleRate(output)) {
        qCInfo(lcRules).noquote() << QStringLiteral("crackling fix: %1 has no rate to reopen it at").arg(output.description);
        co_return FixOutcome::failed(QStringLiteral("no alternative sample rate"));
    }
    qCInfo(lcRules).noquote() << QStringLiteral("crackling fix: closing and reopening %1").arg(output.description);
    auto closing = audio->suspend(output, QStringLiteral("crackling fix: closing %1").arg(output.description));
    co_await closing;
    auto pausing = clock->sleep(pause);
    co_await pausing;
    auto opening = audio->resume(output, QStringLiteral("crackling fix: reopening %1").arg(output.description));
    const bool opened = co_await opening;
    if (opened)
        co_return FixOutcome::fixed(QStringLiteral("output reopened: ") + output.description);
    co_return FixOutcome::failed(QStringLiteral("could not reopen ") + output.description);
}

} // namespace calmport
