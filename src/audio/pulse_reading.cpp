// The server's events and reads, turned into values on libpulse's thread and applied to the
// SoundMirror on the owner's thread, with a default just written held against older reports.
#include "pulse_server_private.h"

#include "pulse_conversion.h"

namespace calmport {

// Runs on libpulse's thread and tells connections apart by pointer. While reading 3 is under way,
// a report from context gives 0 and one from fresh gives 3; a connection already let go matches
// neither, so its late callbacks are dropped. As 0 stands for the followed state, a reading's id
// must never be 0.
std::optional<quint64> PulseSoundServer::Private::target(pa_context *c) const
{
    // Both members can be null, so a null c must not be allowed to match them.
    if (c && c == context)
        return 0;
    if (c && c == fresh)
        return freshReading;
    return std::nullopt;
}

// Looked up when the posted report runs, not when it was received, because the reading may have
// ended in between: a report tagged 3 finds null once reading 4 has begun. The pointer is meant
// for the current call only.
SoundMirror *PulseSoundServer::Private::mirror(quint64 to)
{
    if (to == 0)
        return &q->m_mirror;
    return reading && reading->id == to ? &reading->mirror : nullptr;
}

void PulseSoundServer::Private::apply(quint64 to, const SoundMirror::Changes &changes)
{
    // The mirror has already been altered by the time this runs; only the signal is decided here.
    // A fresh reading stays silent, and so does the followed state until m_ready.
    if (to == 0 && q->m_ready && changes.any())
        Q_EMIT q->changed();
}

void PulseSoundServer::Private::notice(const Card &card, bool pipewire)
{
    if (!pipewire || card.bluetoothAddress.isEmpty())
        return;
    // Must run before upsertCard() stores the new card, or the two profiles would always be equal.
    // A card not yet known is no switch. Starting a running timer restarts it, so a burst of
    // switches puts the refresh off until after the last one.
    const auto known = q->m_mirror.card(card.name);
    if (known && known->activeProfile != card.activeProfile)
        refreshSoon.start();
}

// Counts a request that was really sent and drops our reference to it. libpulse keeps its own
// until the answer is in, so the callback still runs.
void PulseSoundServer::Private::track(pa_operation *operation)
{
    if (!operation)
        return;
    ++requests;
    pa_operation_unref(operation);
}

void PulseSoundServer::Private::askServerInfo()
{
    if (!loop)
        return;
    // Called from outside libpulse's thread, so the lock is needed both for the request and for
    // reading context and connected. Nothing waits here: the answer arrives in serverInfo().
    pa_threaded_mainloop_lock(loop);
    if (context && connected)
        track(pa_context_get_server_info(context, &Private::serverInfo, this));
    pa_threaded_mainloop_unlock(loop);
}

// Runs on libpulse's thread with the loop's lock already held, so the requests below take no lock.
// An event carries only an index: a removal is posted straight to the mirror, anything else asks
// for the entry, whose answer comes through read() to received().
void PulseSoundServer::Private::serverEvent(pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    const auto to = d->target(c);
    if (!to)
        return;
    // The type packs two values: 0x23 is REMOVE (0x20) for a SOURCE_OUTPUT (0x03).
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    const auto forget = [d, to = *to](auto remove) {
        d->post([d, to, remove] {
            if (SoundMirror *state = d->mirror(to))
                d->apply(to, remove(*state));
        });
    };
    // "change" can come before "new": both are read afresh.
    switch (type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        if (removed)
            forget([index](SoundMirror &state) { return state.remove(DeviceKind::Sink, index); });
        else
            d->track(pa_context_get_sink_info_by_index(c, index, &Private::read<pa_sink_info>, d));
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed)
            forget([index](SoundMirror &state) { return state.remove(DeviceKind::Source, index); });
        else
            d->track(pa_context_get_source_info_by_index(c, index, &Private::read<pa_source_info>, d));
        break;
    case PA_SUBSCRIPTION_EVENT_CARD:
        if (removed)
            forget([index](SoundMirror &state) { return state.removeCard(index); });
        else
            d->track(pa_context_get_card_info_by_index(c, index, &Private::read<pa_card_info>, d));
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE_OUTPUT:
        if (removed)
            forget([index](SoundMirror &state) { return state.removeStream(index); });
        else
            d->track(pa_context_get_source_output_info(c, index, &Private::read<pa_source_output_info>, d));
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        d->track(pa_context_get_server_info(c, &Private::serverInfo, d));
        break;
    default:
        break;
    }
}

void PulseSoundServer::Private::serverInfo(pa_context *c, const pa_server_info *info, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    const auto to = d->target(c);
    if (!to || !info)
        return;
    const ServerReport report = serverReport(*info);
    d->onPipeWire = report.pipewire;
    d->post([d, to = *to, report] {
        // Set before the mirror is looked up, so it is updated even when the reading this report
        // was for has ended. It is the owner's thread's own copy of onPipeWire, readable there
        // without the loop's lock.
        d->ownerSeesPipeWire = report.pipewire;
        SoundMirror *state = d->mirror(to);
        if (!state)
            return;
        // Both defaults are merged into one set of changes, so a report that alters both emits one
        // signal.
        SoundMirror::Changes changes = d->reported(*state, DeviceKind::Sink, report.defaultSink);
        changes |= d->reported(*state, DeviceKind::Source, report.defaultSource);
        d->apply(to, changes);
    });
}

void PulseSoundServer::Private::serverListed(pa_context *c, const pa_server_info *info, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    if (!d->target(c))
        return;
    // serverInfo() ignores a null info, but the listing is counted below all the same, so a failed
    // read does not leave it waiting.
    serverInfo(c, info, userdata);
    d->listingDone(c);
}

void PulseSoundServer::Private::received(quint64 to, const pa_sink_info &info)
{
    // The report is built in the capture, on libpulse's thread, because info is valid only during
    // the callback.
    post([this, to, report = sinkReport(info)] {
        if (SoundMirror *state = mirror(to)) {
            apply(to, state->upsert(report.index, report.device, report.card));
            if (to == 0)
                Q_EMIT q->deviceUpdated();
        }
    });
}

void PulseSoundServer::Private::received(quint64 to, const pa_source_info &info)
{
    post([this, to, report = sourceReport(info)] {
        SoundMirror *state = mirror(to);
        if (!state)
            return;
        // A monitor source has its name recorded too, but goes no further: it is not added as a
        // device and emits no signal.
        state->nameSource(report.index, report.device.name);
        if (!report.monitor) {
            apply(to, state->upsert(report.index, report.device, report.card));
            if (to == 0)
                Q_EMIT q->deviceUpdated();
        }
    });
}

void PulseSoundServer::Private::received(quint64 to, const pa_card_info &info)
{
    // onPipeWire belongs to libpulse's thread, so its value is copied here rather than read inside
    // the posted function.
    post([this, to, report = cardReport(info), pipewire = bool(onPipeWire)] {
        SoundMirror *state = mirror(to);
        if (!state)
            return;
        if (to == 0)
            notice(report.card, pipewire);
        apply(to, state->upsertCard(report.index, report.card));
    });
}

void PulseSoundServer::Private::received(quint64 to, const pa_source_output_info &info)
{
    post([this, to, report = streamReport(info, onPipeWire)] {
        if (SoundMirror *state = mirror(to))
            apply(to, state->upsertStream(report.stream, report.source));
    });
}

void PulseSoundServer::Private::wrote(DeviceKind kind, const QString &name)
{
    // The hold is in place before the state changes and the signal goes out. The kind is the index
    // into a two-slot array, so a sink and a source are held independently.
    written[int(kind)] = {name, QDeadlineTimer(writeTimeout)};
    apply(0, q->m_mirror.setDefault(kind, name));
    // Ask once more when the hold ends, should the server never confirm.
    recheck.start(writeTimeout);
}

// Say B was just written over A. A report of A within writeTimeout is answered by setting B again;
// a report of B ends the hold, and a later A is then taken as a real change. Once the time is up,
// whatever name is reported wins and the hold is cleared.
SoundMirror::Changes PulseSoundServer::Private::reported(SoundMirror &state, DeviceKind kind, const QString &name)
{
    Written &held = written[int(kind)];
    if (!held.name.isEmpty()) {
        if (name != held.name && !held.until.hasExpired())
            return state.setDefault(kind, held.name);
        held = {};
    }
    return state.setDefault(kind, name);
}

quint64 PulseSoundServer::requestsSent() const
{
    // The counter is atomic because both threads add to it, so it is read here without the loop's
    // lock.
    return d->requests;
}

} // namespace calmport
