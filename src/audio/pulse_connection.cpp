// The connection to the server through libpulse: opening it, its retries with a growing
// back-off, its loss, and the fresh reading over a second connection that replaces the
// followed one; the loop's start and end with the object's.
#include "pulse_server_private.h"

#include "core/log.h"

#include <utility>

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

void PulseSoundServer::Private::refresh()
{
    if (!loop)
        return;
    if (reading) {
        refreshAgain = true;
        return;
    }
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
        readingEnded(id);
    });
}

void PulseSoundServer::Private::readingEnded(quint64 id)
{
    if (!reading || reading->id != id)
        return;
    reading.reset();
    if (std::exchange(refreshAgain, false))
        refresh();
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
        apply(0, changes);
        // Whatever else the old view had wrong (a codec, a mute) is news to those who show it.
        Q_EMIT q->deviceUpdated();
        readingEnded(id);
    });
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

} // namespace calmport
