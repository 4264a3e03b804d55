// The writes PulseSoundServer offers: each one's libpulse call, sent on the followed connection
// and awaited through PulseWrites.
#include "pulse_server_private.h"

#include "pipewire_metadata.h"
#include "core/log.h"

namespace calmport {

std::unique_ptr<PendingAck> PulseSoundServer::Private::send(const Start &start)
{
    if (!loop)
        return nullptr;
    return writes.send(loop, [&](pa_context_success_cb_t done, void *request) {
        // Runs under the loop's lock, taken by PulseWrites::send(), so context and connected
        // cannot change between the test and the call. A connection still being listed is not used
        // for writes.
        pa_operation *operation = context && connected ? start(context, done, request) : nullptr;
        // Counted here and not through track(), which would drop the reference that the PendingAck
        // needs for cancelling.
        if (operation)
            ++requests;
        return operation;
    });
}

QCoro::Task<bool> PulseSoundServer::setDefaultSink(const QString &name, QString why)
{
    const QByteArray raw = name.toUtf8();
    // The function runs before send() returns, so capturing raw by reference is enough; libpulse
    // copies the name into its request.
    auto ack = d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_set_default_sink(c, raw.constData(), done, request);
    });
    // Null when nothing was sent. Setting onSuccess after the write has started is still in time,
    // because the answer is queued to this thread and cannot be handled before this method
    // returns.
    if (ack)
        ack->onSuccess = [d = d.get(), name] { d->wrote(DeviceKind::Sink, name); };
    return PulseWrites::answerOf(std::move(ack), QStringLiteral("default sink %1").arg(name), why);
}

QCoro::Task<bool> PulseSoundServer::setMomentaryDefaultSink(const QString &name, QString why)
{
    // Without PipeWire, or before the first listing, there is only the ordinary write.
    if (!m_ready || !d->ownerSeesPipeWire) {
        auto configuring = setDefaultSink(name, why);
        co_return co_await configuring;
    }
    // pipewire-pulse writes the configured default, which WirePlumber remembers.
    const Lifetime::Watch alive = m_lifetime.watch();
    auto applying = setAppliedDefaultSink(name);
    const std::optional<bool> applied = co_await applying;
    // This object may be destroyed during the wait, after which none of its members may be
    // touched.
    if (!alive)
        co_return false;
    // The result has three cases: empty means the tool could not be run and the ordinary write
    // takes over; false means it ran and was refused, which is returned without a second try; true
    // means done.
    if (!applied) {
        qCWarning(lcSound).noquote() << QStringLiteral("pw-metadata cannot be run: %1 is made the configured default, which WirePlumber "
                                                       "remembers")
                                            .arg(name);
        auto configuring = setDefaultSink(name, why);
        co_return co_await configuring;
    }
    qCInfo(lcSound).noquote() << PulseWrites::line(QStringLiteral("applied default sink %1 (pw-metadata)").arg(name), *applied ? QStringLiteral("done") : QStringLiteral("refused"), why);
    // Not held against older reports as a write of ours: the tool's connection is not ours, so
    // the server may have reported the change before the tool ended.
    co_return *applied;
}

QCoro::Task<bool> PulseSoundServer::switchesHeadsetsForCalls()
{
    if (!m_ready || !d->ownerSeesPipeWire)
        co_return false;
    auto reading = headsetAutoswitch();
    const std::optional<bool> switches = co_await reading;
    // A setting that could not be read counts as no. Nothing of this object is used after the
    // wait, so no watch is needed.
    co_return switches.value_or(false);
}

QCoro::Task<bool> PulseSoundServer::setDefaultSource(const QString &name, QString why)
{
    const QByteArray raw = name.toUtf8();
    auto ack = d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_set_default_source(c, raw.constData(), done, request);
    });
    // Holds the source's default in its own slot, so it neither ends nor extends a hold on the
    // sink's.
    if (ack)
        ack->onSuccess = [d = d.get(), name] { d->wrote(DeviceKind::Source, name); };
    return PulseWrites::answerOf(std::move(ack), QStringLiteral("default source %1").arg(name), why);
}

// Sets no onSuccess, so the write itself leaves the state alone: the new profile arrives as a card
// report, which on PipeWire also starts the delayed refresh through notice().
QCoro::Task<bool> PulseSoundServer::setCardProfile(const QString &card, const QString &profile, QString why)
{
    const QByteArray rawCard = card.toUtf8();
    const QByteArray rawProfile = profile.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_set_card_profile_by_name(c, rawCard.constData(), rawProfile.constData(), done, request);
    }), QStringLiteral("card %1 profile %2").arg(card, profile), why);
}

// One method serves both directions and both kinds: suspended false resumes the device. For a
// source named mic the log text is "suspend source mic" or "resume source mic".
QCoro::Task<bool> PulseSoundServer::setSuspended(DeviceKind kind, const QString &name, bool suspended, QString why)
{
    const QByteArray raw = name.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return kind == DeviceKind::Sink ? pa_context_suspend_sink_by_name(c, raw.constData(), suspended, done, request)
                                        : pa_context_suspend_source_by_name(c, raw.constData(), suspended, done, request);
    }), QStringLiteral("%1 %2 %3").arg(suspended ? u"suspend" : u"resume", kind == DeviceKind::Sink ? u"sink" : u"source", name), why);
}

// Sets the given mute state rather than toggling it, so repeating a call asks for the same result.
QCoro::Task<bool> PulseSoundServer::setMuted(DeviceKind kind, const QString &name, bool muted, QString why)
{
    const QByteArray raw = name.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return kind == DeviceKind::Sink ? pa_context_set_sink_mute_by_name(c, raw.constData(), muted, done, request)
                                        : pa_context_set_source_mute_by_name(c, raw.constData(), muted, done, request);
    }), QStringLiteral("%1 %2 %3").arg(muted ? u"mute" : u"unmute", kind == DeviceKind::Sink ? u"sink" : u"source", name), why);
}

// The stream is given by the server's index and the source by its name. An index whose stream has
// ended is refused by the server, and the task gives false.
QCoro::Task<bool> PulseSoundServer::moveRecordingStream(quint32 stream, const QString &source, QString why)
{
    const QByteArray raw = source.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_move_source_output_by_name(c, stream, raw.constData(), done, request);
    }), QStringLiteral("move recording stream %1 to %2").arg(stream).arg(source), why);
}

} // namespace calmport
