/*
 * Remembers in the settings what the crackling fix has not undone yet, and undoes it once the
 * sound server allows. Each change the server reports goes to serverChanged, which starts restore
 * when the server has come back or the default output can be settled. restore undoes the mute,
 * then the default, and stores only what is still left. m_fixing and m_restoring hold off a new
 * restore while a fix or an earlier restore is at work.
 */
#include "output_traces.h"

#include "audio/audio_system.h"
#include "core/detach.h"
#include "core/log.h"
#include "core/settings.h"

#include <QVariantMap>

namespace calmport {
namespace {
const QString builtInKey = QStringLiteral("builtIn");
const QString mutedKey = QStringLiteral("muted");
const QString outputKey = QStringLiteral("output");
} // namespace

const QString OutputTraces::settingsKey = QStringLiteral("reselectOutputTraces");

OutputTraces::OutputTraces(AudioSystem &audio, Settings &settings) : m_audio(audio), m_settings(settings)
{
    connect(&m_audio.server(), &SoundServer::changed, this, &OutputTraces::serverChanged);
    // The server may be ready before the signal is connected. As m_wasReady starts out false, this
    // call then counts as its return.
    serverChanged();
}

std::optional<OutputTraces::Trace> OutputTraces::pending() const
{
    const auto stored = m_settings.dictionary(settingsKey);
    if (!stored)
        return std::nullopt;
    Trace trace{stored->value(builtInKey).toString(), stored->value(mutedKey).toBool(), stored->value(outputKey).toString()};
    // An entry that names no built-in output, or has nothing to undo, counts as nothing pending.
    if (trace.builtIn.isEmpty() || trace.isEmpty())
        return std::nullopt;
    return trace;
}

void OutputTraces::keep(const Trace &trace)
{
    if (trace.isEmpty()) {
        m_settings.setObject(settingsKey, std::nullopt);
        return;
    }
    m_settings.setObject(settingsKey, QVariantMap{{builtInKey, trace.builtIn}, {mutedKey, trace.muted}, {outputKey, trace.output}});
}

void OutputTraces::serverChanged()
{
    const bool ready = m_audio.server().isReady();
    const bool back = ready && !m_wasReady;
    m_wasReady = ready;
    if (!ready || m_fixing || m_restoring)
        return;
    const auto trace = pending();
    if (!trace)
        return;
    // Between returns of the server only the default waits: for the user's output to come back,
    // or for someone to choose another.
    const bool defaultDecided = !trace->output.isEmpty()
        && (m_audio.server().defaultSink() != trace->builtIn || m_audio.device(DeviceKind::Sink, trace->output));
    // A mute alone waits for `back`: with an empty output defaultDecided is false, so a refused
    // unmute is not sent again at every change.
    if (back || defaultDecided)
        detach(restore());
}

QCoro::Task<> OutputTraces::restore()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    const auto trace = pending();
    // Set before the first wait: the server may report changes while the unmute and the new
    // default are under way, and serverChanged must not start a second restore then.
    m_restoring = true;
    qCInfo(lcRules).noquote() << QStringLiteral("putting back what the crackling fix left on %1 (it did not end, or %2 was away)")
                                     .arg(trace->builtIn, trace->output.isEmpty() ? QStringLiteral("the output") : trace->output);
    auto unmuting = unmute(*trace);
    const bool unmuted = co_await unmuting;
    if (!alive)
        co_return;
    auto defaulting = putDefaultBack(*trace);
    const bool defaulted = co_await defaulting;
    if (!alive)
        co_return;
    m_restoring = false;
    // What failed is tried again when the server is next back; an output away, when it is back.
    // A fix started meanwhile keeps its own.
    if (!m_fixing)
        keep(Trace{trace->builtIn, trace->muted && !unmuted, defaulted ? QString() : trace->output});
}

// Returns whether the mute is settled, which includes having nothing to do: no mute pending, the
// device gone, or someone else having unmuted it. False comes only from setMuted, and restore then
// keeps `muted` in the trace.
QCoro::Task<bool> OutputTraces::unmute(const Trace &trace) const
{
    if (!trace.muted)
        co_return true;
    const auto builtIn = m_audio.device(DeviceKind::Sink, trace.builtIn);
    if (!builtIn) {
        qCInfo(lcRules).noquote() << QStringLiteral("%1 is gone: no mute to put back").arg(trace.builtIn);
        co_return true;
    }
    if (!m_audio.isMuted(*builtIn).value_or(false)) {
        qCInfo(lcRules).noquote() << QStringLiteral("%1 was unmuted since: left as it is").arg(builtIn->description);
        co_return true;
    }
    auto unmuting = m_audio.setMuted(*builtIn, false, QStringLiteral("muted by the unfinished crackling fix"));
    co_return co_await unmuting;
}

QCoro::Task<bool> OutputTraces::putDefaultBack(const Trace &trace) const
{
    if (trace.output.isEmpty())
        co_return true;
    const QString current = m_audio.server().defaultSink();
    if (current != trace.builtIn) {
        qCInfo(lcRules).noquote() << QStringLiteral("the default output is %1 now, not %2 as the crackling fix left it: left as it is")
                                         .arg(current.isEmpty() ? QStringLiteral("none") : current, trace.builtIn);
        co_return true;
    }
    const auto output = m_audio.device(DeviceKind::Sink, trace.output);
    if (!output) {
        qCInfo(lcRules).noquote() << QStringLiteral("%1 is not there: the default output stays the server's choice, %2, until it is back")
                                         .arg(trace.output, current);
        // False keeps the output in the trace, so serverChanged can try again once the device is
        // listed.
        co_return false;
    }
    auto defaulting = m_audio.setMomentaryDefaultSink(*output, QStringLiteral("back to %1, moved by the unfinished crackling fix").arg(output->description));
    co_return co_await defaulting;
}

} // namespace calmport
