#include "pulse_sound_server.h"

#include "pipewire_metadata.h"
#include "core/log.h"

#include "pulse_conversion.h"
#include "pulse_library.h"
#include "pulse_writes.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <functional>

namespace calmport {
namespace {

constexpr pa_subscription_mask_t watchedEvents = pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE
                                                                        | PA_SUBSCRIPTION_MASK_SERVER | PA_SUBSCRIPTION_MASK_CARD
                                                                        | PA_SUBSCRIPTION_MASK_SOURCE_OUTPUT);

timeval after(std::chrono::milliseconds delay)
{
    timeval at{};
    pa_gettimeofday(&at);
    pa_timeval_add(&at, pa_usec_t(delay.count()) * PA_USEC_PER_MSEC);
    return at;
}

} // namespace

struct PulseSoundServer::Private
{
    using Start = std::function<pa_operation *(pa_context *, pa_context_success_cb_t, void *)>;

    explicit Private(PulseSoundServer *owner) : q(owner), writes(owner) {}

    PulseSoundServer *q;

    // libpulse's side: guarded by the threaded main loop's lock, except the counter.
    QByteArray server;
    pa_threaded_mainloop *loop = nullptr;
    pa_mainloop_api *api = nullptr;
    pa_context *context = nullptr; // the current connection or attempt
    pa_context *fresh = nullptr;   // a second connection reading everything anew, to replace `context`
    pa_context *dead = nullptr;    // a connection let go, released outside its own callback
    pa_time_event *retry = nullptr;
    pa_time_event *release = nullptr; // lets `dead` go once the writes sent on it are answered
    int freshListingsDue = 0;
    quint64 freshReading = 0; // the reading `fresh` feeds, or the last one
    std::chrono::milliseconds backoff = firstRetry;
    int listingsDue = 0;
    bool connected = false; // listed and following events
    bool onPipeWire = false;
    bool stopping = false;
    bool ownerSeesPipeWire = false; // onPipeWire, on this object's thread
    std::atomic<quint64> requests{0};

    // This object's thread's side.
    // A default just written, held against older reports until the server confirms it or
    // writeTimeout passes: PipeWire acknowledges a change before its session manager has made
    // it, and reports the old default meanwhile.
    struct Written
    {
        QString name;
        QDeadlineTimer until;
    };
    Written written[2]; // by kind
    QTimer recheck;
    PulseWrites writes;
    // A fresh connection's reading, applied to the followed state once complete.
    struct Reading
    {
        quint64 id;
        SoundMirror mirror;
    };
    std::optional<Reading> reading;
    QTimer refreshSoon;

    // Where a connection's reports go: 0 for the followed state, or a fresh reading's id.
    std::optional<quint64> target(pa_context *c) const;
    // On the owner's thread: the state a report goes to, or null when it is no longer wanted.
    SoundMirror *mirror(quint64 to);

    // Runs `apply` on the owner's thread, after everything handed over before it.
    template<typename Apply>
    void post(Apply apply)
    {
        QMetaObject::invokeMethod(q, std::move(apply), Qt::QueuedConnection);
    }
    // On the owner's thread: announces what changed in the followed state, once the first
    // listing is in.
    void apply(quint64 to, const SoundMirror::Changes &changes);
    // On the owner's thread: PipeWire's pulse server can keep showing a connection its view
    // from before a Bluetooth profile switch (the old default, a codec) while a new one sees
    // the truth, so a switch brings a fresh reading.
    void notice(const Card &card, bool pipewire);
    void refresh();

    void open(pa_context *&slot);
    void connect();
    void failed(pa_context *c);
    void lost();
    void abandonFresh();
    void retire(pa_context *c);
    void releaseDead();
    void scheduleRetry();
    void startListing(pa_context *c);
    void listingDone(pa_context *c);
    void takeFresh();
    void track(pa_operation *operation);
    void askServerInfo();

    std::unique_ptr<PendingAck> send(const Start &start);
    void wrote(DeviceKind kind, const QString &name);
    SoundMirror::Changes reported(SoundMirror &state, DeviceKind kind, const QString &name);

    static void stateChanged(pa_context *c, void *userdata);
    static void retryDue(pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata);
    static void releaseDue(pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata);
    static void subscribed(pa_context *, int, void *) {}
    static void serverEvent(pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *userdata);
    static void serverInfo(pa_context *c, const pa_server_info *info, void *userdata);
    static void serverListed(pa_context *c, const pa_server_info *info, void *userdata);
    template<typename Info, bool listing = false>
    static void read(pa_context *c, const Info *info, int eol, void *userdata);
    void received(quint64 to, const pa_sink_info &info);
    void received(quint64 to, const pa_source_info &info);
    void received(quint64 to, const pa_card_info &info);
    void received(quint64 to, const pa_source_output_info &info);
};

std::optional<quint64> PulseSoundServer::Private::target(pa_context *c) const
{
    if (c && c == context)
        return 0;
    if (c && c == fresh)
        return freshReading;
    return std::nullopt;
}

SoundMirror *PulseSoundServer::Private::mirror(quint64 to)
{
    if (to == 0)
        return &q->m_mirror;
    return reading && reading->id == to ? &reading->mirror : nullptr;
}

void PulseSoundServer::Private::apply(quint64 to, const SoundMirror::Changes &changes)
{
    if (to == 0 && q->m_ready && changes.any())
        Q_EMIT q->changed();
}

void PulseSoundServer::Private::notice(const Card &card, bool pipewire)
{
    if (!pipewire || card.bluetoothAddress.isEmpty())
        return;
    const auto known = q->m_mirror.card(card.name);
    if (known && known->activeProfile != card.activeProfile)
        refreshSoon.start();
}

void PulseSoundServer::Private::refresh()
{
    if (!loop)
        return;
    pa_threaded_mainloop_lock(loop);
    if (context && connected && !fresh && !stopping) {
        reading = Reading{++freshReading, {}};
        open(fresh);
        if (!fresh)
            abandonFresh();
    }
    pa_threaded_mainloop_unlock(loop);
}

// Starts a connection in `slot`, which is null again when it failed at once.
void PulseSoundServer::Private::open(pa_context *&slot)
{
    pa_proplist *list = pa_proplist_new();
    pa_proplist_sets(list, PA_PROP_APPLICATION_NAME, "Calmport");
    pa_proplist_sets(list, PA_PROP_APPLICATION_ID, "calmport");
    slot = pa_context_new_with_proplist(api, "Calmport", list);
    pa_proplist_free(list);
    if (!slot)
        return;
    pa_context_set_state_callback(slot, &Private::stateChanged, this);
    pa_context_set_subscribe_callback(slot, &Private::serverEvent, this);
    // Never start a server of our own: the user's session owns it.
    if (pa_context_connect(slot, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0 && slot)
        failed(slot);
}

void PulseSoundServer::Private::connect()
{
    open(context);
    if (!context)
        scheduleRetry();
}

void PulseSoundServer::Private::failed(pa_context *c)
{
    if (c == context)
        lost();
    else if (c == fresh)
        abandonFresh();
}

// A fresh reading that failed changes nothing: the followed connection goes on.
void PulseSoundServer::Private::abandonFresh()
{
    if (fresh)
        retire(fresh);
    fresh = nullptr;
    freshListingsDue = 0;
    post([this, id = freshReading] {
        if (reading && reading->id == id)
            reading.reset();
    });
}

void PulseSoundServer::Private::retire(pa_context *c)
{
    pa_context_set_state_callback(c, nullptr, nullptr);
    pa_context_set_subscribe_callback(c, nullptr, nullptr);
    releaseDead();
    dead = c;
}

void PulseSoundServer::Private::releaseDead()
{
    if (dead)
        pa_context_unref(dead);
    dead = nullptr;
}

// The connection failed or ended: show nothing, fail what waits, and try again later.
void PulseSoundServer::Private::lost()
{
    if (fresh)
        abandonFresh();
    retire(context);
    context = nullptr;
    listingsDue = 0;
    connected = false;
    post([this] {
        written[0] = written[1] = {};
        const bool wasReady = q->m_ready;
        const auto changes = q->m_mirror.clear();
        q->m_ready = false;
        writes.failAll();
        if (wasReady || changes.any())
            Q_EMIT q->changed();
    });
    scheduleRetry();
}

void PulseSoundServer::Private::scheduleRetry()
{
    if (stopping || retry)
        return;
    const timeval at = after(backoff);
    backoff = std::min(backoff * 2, longestRetry);
    retry = api->time_new(api, &at, &Private::retryDue, this);
}

void PulseSoundServer::Private::retryDue(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    api->time_free(event);
    d->retry = nullptr;
    d->releaseDead();
    d->connect();
}

void PulseSoundServer::Private::releaseDue(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    api->time_free(event);
    d->release = nullptr;
    d->releaseDead();
}

void PulseSoundServer::Private::stateChanged(pa_context *c, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    if (!d->target(c) || d->stopping)
        return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        d->startListing(c);
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        d->failed(c);
        break;
    default:
        break;
    }
}

// Subscribe first, then read everything: events that race the listing only refresh entries.
// Cards come first so that devices find their card's name.
void PulseSoundServer::Private::startListing(pa_context *c)
{
    track(pa_context_subscribe(c, watchedEvents, &Private::subscribed, this));
    (c == context ? listingsDue : freshListingsDue) = 5;
    track(pa_context_get_card_info_list(c, &Private::read<pa_card_info, true>, this));
    track(pa_context_get_server_info(c, &Private::serverListed, this));
    track(pa_context_get_sink_info_list(c, &Private::read<pa_sink_info, true>, this));
    track(pa_context_get_source_info_list(c, &Private::read<pa_source_info, true>, this));
    track(pa_context_get_source_output_info_list(c, &Private::read<pa_source_output_info, true>, this));
}

void PulseSoundServer::Private::listingDone(pa_context *c)
{
    int &due = c == context ? listingsDue : freshListingsDue;
    if (due == 0 || --due > 0)
        return;
    if (c == fresh) {
        takeFresh();
        return;
    }
    connected = true;
    backoff = firstRetry;
    post([this] {
        q->m_ready = true;
        // Whatever was seen before (nothing, or another server's devices) has changed.
        Q_EMIT q->changed();
    });
}

// The fresh connection has read everything: it replaces the followed one. The old one stays a
// while for the answers to writes sent on it.
void PulseSoundServer::Private::takeFresh()
{
    retire(context);
    context = fresh;
    fresh = nullptr;
    const timeval at = after(2 * writeTimeout);
    if (release)
        api->time_restart(release, &at);
    else
        release = api->time_new(api, &at, &Private::releaseDue, this);
    post([this, id = freshReading] {
        if (!reading || reading->id != id)
            return;
        const auto changes = q->m_mirror.replaceWith(std::move(reading->mirror));
        reading.reset();
        apply(0, changes);
        // Whatever else the old view had wrong (a codec, a mute) is news to those who show it.
        Q_EMIT q->deviceUpdated();
    });
}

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
    pa_threaded_mainloop_lock(loop);
    if (context && connected)
        track(pa_context_get_server_info(context, &Private::serverInfo, this));
    pa_threaded_mainloop_unlock(loop);
}

void PulseSoundServer::Private::serverEvent(pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    const auto to = d->target(c);
    if (!to)
        return;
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
        d->ownerSeesPipeWire = report.pipewire;
        SoundMirror *state = d->mirror(to);
        if (!state)
            return;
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
    serverInfo(c, info, userdata);
    d->listingDone(c);
}

// Every read ends with a call without an entry (eol set); only the first listing counts them.
template<typename Info, bool listing>
void PulseSoundServer::Private::read(pa_context *c, const Info *info, int eol, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    const auto to = d->target(c);
    if (!to)
        return;
    if (eol == 0 && info)
        d->received(*to, *info);
    else if (listing)
        d->listingDone(c);
}

void PulseSoundServer::Private::received(quint64 to, const pa_sink_info &info)
{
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

std::unique_ptr<PendingAck> PulseSoundServer::Private::send(const Start &start)
{
    if (!loop)
        return nullptr;
    return writes.send(loop, [&](pa_context_success_cb_t done, void *request) {
        pa_operation *operation = context && connected ? start(context, done, request) : nullptr;
        if (operation)
            ++requests;
        return operation;
    });
}

void PulseSoundServer::Private::wrote(DeviceKind kind, const QString &name)
{
    written[int(kind)] = {name, QDeadlineTimer(writeTimeout)};
    apply(0, q->m_mirror.setDefault(kind, name));
    // Ask once more when the hold ends, should the server never confirm.
    recheck.start(writeTimeout);
}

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

PulseSoundServer::PulseSoundServer(const QString &server, QObject *parent)
    : SoundServer(parent)
    , d(std::make_unique<Private>(this))
{
    if (const QString error = loadPulseLibrary(); !error.isEmpty()) {
        // No sound server for this run: reads stay empty and writes fail.
        qCWarning(lcSound).noquote() << "cannot load libpulse, so no sound server is followed:" << error;
        return;
    }
    d->recheck.setSingleShot(true);
    QObject::connect(&d->recheck, &QTimer::timeout, this, [this] { d->askServerInfo(); });
    d->refreshSoon.setSingleShot(true);
    d->refreshSoon.setInterval(refreshDelay);
    QObject::connect(&d->refreshSoon, &QTimer::timeout, this, [this] { d->refresh(); });
    d->server = server.toUtf8();
    d->loop = pa_threaded_mainloop_new();
    d->api = pa_threaded_mainloop_get_api(d->loop);
    pa_threaded_mainloop_set_name(d->loop, "calmport-sound");
    pa_threaded_mainloop_lock(d->loop);
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_start(d->loop);
}

PulseSoundServer::~PulseSoundServer()
{
    // Writes still waiting complete with false; their requests end here.
    d->writes.failAll();
    if (!d->loop)
        return;
    pa_threaded_mainloop_lock(d->loop);
    d->stopping = true;
    for (pa_time_event *event : {d->retry, d->release}) {
        if (event)
            d->api->time_free(event);
    }
    for (pa_context *c : {d->context, d->fresh, d->dead}) {
        if (!c)
            continue;
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
    d->context = d->fresh = d->dead = nullptr;
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

void PulseSoundServer::refresh()
{
    d->refresh();
}

quint64 PulseSoundServer::requestsSent() const
{
    return d->requests;
}

QCoro::Task<bool> PulseSoundServer::setDefaultSink(const QString &name)
{
    const QByteArray raw = name.toUtf8();
    auto ack = d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_set_default_sink(c, raw.constData(), done, request);
    });
    if (ack)
        ack->onSuccess = [d = d.get(), name] { d->wrote(DeviceKind::Sink, name); };
    return PulseWrites::answerOf(std::move(ack), QStringLiteral("default sink %1").arg(name));
}

QCoro::Task<bool> PulseSoundServer::setMomentaryDefaultSink(const QString &name)
{
    if (!m_ready || !d->ownerSeesPipeWire) {
        auto configuring = setDefaultSink(name);
        co_return co_await configuring;
    }
    // pipewire-pulse writes the configured default, which WirePlumber remembers.
    auto applying = setAppliedDefaultSink(name);
    const std::optional<bool> applied = co_await applying;
    if (!applied) {
        qCWarning(lcSound).noquote() << QStringLiteral("pw-metadata cannot be run: %1 is made the configured default, which WirePlumber "
                                                       "remembers")
                                            .arg(name);
        auto configuring = setDefaultSink(name);
        co_return co_await configuring;
    }
    // Not held against older reports as a write of ours: the tool's connection is not ours, so
    // the server may have reported the change before the tool ended.
    co_return *applied;
}

QCoro::Task<bool> PulseSoundServer::setDefaultSource(const QString &name)
{
    const QByteArray raw = name.toUtf8();
    auto ack = d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_set_default_source(c, raw.constData(), done, request);
    });
    if (ack)
        ack->onSuccess = [d = d.get(), name] { d->wrote(DeviceKind::Source, name); };
    return PulseWrites::answerOf(std::move(ack), QStringLiteral("default source %1").arg(name));
}

QCoro::Task<bool> PulseSoundServer::setCardProfile(const QString &card, const QString &profile)
{
    const QByteArray rawCard = card.toUtf8();
    const QByteArray rawProfile = profile.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_set_card_profile_by_name(c, rawCard.constData(), rawProfile.constData(), done, request);
    }), QStringLiteral("card %1 profile %2").arg(card, profile));
}

QCoro::Task<bool> PulseSoundServer::setSuspended(DeviceKind kind, const QString &name, bool suspended)
{
    const QByteArray raw = name.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return kind == DeviceKind::Sink ? pa_context_suspend_sink_by_name(c, raw.constData(), suspended, done, request)
                                        : pa_context_suspend_source_by_name(c, raw.constData(), suspended, done, request);
    }), QStringLiteral("%1 %2 %3").arg(suspended ? u"suspend" : u"resume", kind == DeviceKind::Sink ? u"sink" : u"source", name));
}

QCoro::Task<bool> PulseSoundServer::setMuted(DeviceKind kind, const QString &name, bool muted)
{
    const QByteArray raw = name.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return kind == DeviceKind::Sink ? pa_context_set_sink_mute_by_name(c, raw.constData(), muted, done, request)
                                        : pa_context_set_source_mute_by_name(c, raw.constData(), muted, done, request);
    }), QStringLiteral("%1 %2 %3").arg(muted ? u"mute" : u"unmute", kind == DeviceKind::Sink ? u"sink" : u"source", name));
}

QCoro::Task<bool> PulseSoundServer::moveRecordingStream(quint32 stream, const QString &source)
{
    const QByteArray raw = source.toUtf8();
    return PulseWrites::answerOf(d->send([&](pa_context *c, pa_context_success_cb_t done, void *request) {
        return pa_context_move_source_output_by_name(c, stream, raw.constData(), done, request);
    }), QStringLiteral("move recording stream %1 to %2").arg(stream).arg(source));
}

} // namespace calmport
