/*
 * Answers property reads from a mirror of the PulseAudio server and turns property writes into
 * requests that block until the server replies. One threaded main loop runs the connection; its
 * callbacks update the mirror and pass what changed through the relay to listeners. A ready
 * connection subscribes, then lists the server info, sinks and sources, and from then on events
 * keep the mirror current. A lost connection empties the mirror and schedules another attempt.
 * Other threads must take the loop's lock before touching the connection, while callbacks already
 * run with it held.
 */
#include "pulse_hal.h"

#include "device_mirror.h"
#include "hal_status.h"
#include "listener_relay.h"

#include <pulse/pulseaudio.h>

#include <atomic>
#include <cstring>

namespace calmport {
namespace {

// A facility added here also needs a case in serverEvent(), which ignores the ones it does not
// know.
constexpr pa_subscription_mask_t watchedEvents =
    pa_subscription_mask_t(PA_SUBSCRIPTION_MASK_SINK | PA_SUBSCRIPTION_MASK_SOURCE | PA_SUBSCRIPTION_MASK_SERVER);

// Main loop timers take an absolute wall-clock time, not a delay: 250 ms becomes now plus 250000
// microseconds.
timeval after(std::chrono::milliseconds delay)
{
    timeval at{};
    pa_gettimeofday(&at);
    pa_timeval_add(&at, pa_usec_t(delay.count()) * PA_USEC_PER_MSEC);
    return at;
}

// The server may give no string, for example when there is no default device; that becomes an
// empty name, which the mirror reads as none.
QString text(const char *value)
{
    return value ? QString::fromUtf8(value) : QString();
}

// Sink and source infos share these field names, so one template serves both; the running state is
// passed in because each has its own state constants. Everything is copied, as the info is valid
// only during the callback.
template<typename Info>
ServerDevice describe(ServerDevice::Kind kind, const Info &info, bool running)
{
    ServerDevice device;
    device.kind = kind;
    device.index = info.index;
    device.name = text(info.name);
    device.description = text(info.description);
    for (const char *key : ServerDevice::propertyKeys) {
        // A key the server does not set is left out rather than stored empty.
        if (const char *value = info.proplist ? pa_proplist_gets(info.proplist, key) : nullptr)
            device.properties.insert(QLatin1String(key), QString::fromUtf8(value));
    }
    device.rate = info.sample_spec.rate;
    device.running = running;
    return device;
}

ServerDevice describe(const pa_sink_info &info)
{
    return describe(ServerDevice::Kind::Sink, info, info.state == PA_SINK_RUNNING);
}

ServerDevice describe(const pa_source_info &info)
{
    return describe(ServerDevice::Kind::Source, info, info.state == PA_SOURCE_RUNNING);
}

// A sink is never a monitor; this overload exists so that deviceInfo() can ask the same question
// of both types.
bool isMonitor(const pa_sink_info &)
{
    return false;
}

bool isMonitor(const pa_source_info &info)
{
    return info.monitor_of_sink != PA_INVALID_INDEX;
}

} // namespace

struct PulseHal::Private
{
    // Everything below is guarded by the threaded main loop's lock, except the mirror and the
    // relay (thread-safe) and the counters.
    QByteArray server;
    pa_threaded_mainloop *loop = nullptr;
    pa_mainloop_api *api = nullptr;
    pa_context *context = nullptr; // the current connection or attempt
    pa_context *dead = nullptr;    // a failed connection, released outside its own callback
    // Non-null while an attempt is pending, which is how scheduleRetry() avoids a second timer.
    pa_time_event *retry = nullptr;
    std::chrono::milliseconds backoff = firstRetry;
    // Answers of the first listing still to come; 0 both before it starts and after it ends.
    int listingsDue = 0;
    int failures = 0; // connections lost or refused so far
    bool stopping = false;
    // Atomic because isReady() reads it without the loop's lock.
    std::atomic<bool> ready{false};
    std::atomic<quint64> requests{0};
    DeviceMirror mirror;
    ListenerRelay relay;

    // A default just written, held against older reports until the server confirms it or
    // writeTimeout passes: PipeWire acknowledges a change before its session manager has made
    // it, and reports the old default meanwhile.
    struct Written
    {
        QString name;
        pa_usec_t until = 0;
    };
    // Indexed with int(kind), so the two kinds must have the values 0 and 1.
    Written written[2]; // by kind
    // One timer serves both kinds; a later write of either pushes it back.
    pa_time_event *recheck = nullptr;

    // One request waiting for the server's yes or no.
    struct Ack
    {
        Private *d;
        std::function<void()> onSuccess; // runs on the loop thread, in order with events
        bool done = false;
        bool ok = false;
    };

    void connect();
    void lost();
    void scheduleRetry();
    void startListing();
    void listingDone();
    void announce(const DeviceMirror::Changes &changes);
    void changed(const DeviceMirror::Changes &changes);
    void track(pa_operation *operation);
    template<typename Condition>
    bool waitUntil(Condition condition, std::chrono::milliseconds timeout);
    template<typename Start>
    bool ask(Start start, std::function<void()> onSuccess = {});
    OSStatus setDefault(ServerDevice::Kind kind, const void *data, std::uint32_t size);
    void wrote(ServerDevice::Kind kind, const QString &name);
    DeviceMirror::Changes reported(ServerDevice::Kind kind, const QString &name);
    OSStatus reopen(AudioObjectID object, const void *data, std::uint32_t size);

    static void stateChanged(pa_context *c, void *userdata);
    static void retryDue(pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata);
    static void recheckDue(pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata);
    static void subscribed(pa_context *, int, void *) {}
    static void serverEvent(pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *userdata);
    static void serverInfo(pa_context *c, const pa_server_info *info, void *userdata);
    static void serverListed(pa_context *c, const pa_server_info *info, void *userdata);
    template<typename Info>
    static void deviceInfo(pa_context *c, const Info *info, int eol, void *userdata);
    template<typename Info>
    static void deviceListed(pa_context *c, const Info *info, int eol, void *userdata);
    static void acked(pa_context *, int success, void *userdata);
};

// Needs the loop's lock. It only starts the attempt; success or failure arrives later through
// stateChanged().
void PulseHal::Private::connect()
{
    pa_proplist *properties = pa_proplist_new();
    pa_proplist_sets(properties, PA_PROP_APPLICATION_NAME, "Calmport");
    pa_proplist_sets(properties, PA_PROP_APPLICATION_ID, "calmport");
    context = pa_context_new_with_proplist(api, "Calmport", properties);
    pa_proplist_free(properties);
    if (!context) {
        scheduleRetry();
        return;
    }
    pa_context_set_state_callback(context, &Private::stateChanged, this);
    pa_context_set_subscribe_callback(context, &Private::serverEvent, this);
    // Never start a server of our own: the user's session owns it.
    if (pa_context_connect(context, server.isEmpty() ? nullptr : server.constData(), PA_CONTEXT_NOAUTOSPAWN, nullptr) < 0
        && context)
        lost();
}

// The connection failed or ended: show nothing, tell the listeners, and try again later.
void PulseHal::Private::lost()
{
    // The callbacks are detached first so that this context cannot report into the object again
    // while it waits to be released.
    pa_context_set_state_callback(context, nullptr, nullptr);
    pa_context_set_subscribe_callback(context, nullptr, nullptr);
    if (dead)
        pa_context_unref(dead);
    // This often runs inside the context's own state callback, so the reference is only parked
    // here. retryDue(), the next lost() or the destructor drops it.
    dead = context;
    context = nullptr;
    ++failures;
    // Writes held for the old connection must not mask what the next one reports.
    written[0] = written[1] = {};
    listingsDue = 0;
    ready = false;
    // announce() is called directly because changed() drops everything once `ready` is false.
    announce(mirror.clear());
    // Wakes threads in waitUntil(): a request sees its operation cancelled, and waitUntilReady()
    // sees the new failure count.
    pa_threaded_mainloop_signal(loop, 0);
    scheduleRetry();
}

void PulseHal::Private::scheduleRetry()
{
    if (stopping || retry)
        return;
    const timeval at = after(backoff);
    // The delay doubles up to longestRetry: from 1 s it would go 1, 2, 4 s and so on. Only a
    // completed listing resets it, so a server that accepts connections but drops them early is
    // also retried ever more slowly.
    backoff = std::min(backoff * 2, longestRetry);
    retry = api->time_new(api, &at, &Private::retryDue, this);
}

void PulseHal::Private::retryDue(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    api->time_free(event);
    // Cleared before connect(), which may fail at once and call scheduleRetry(); with the old
    // pointer still set, no new timer would be made.
    d->retry = nullptr;
    if (d->dead) {
        pa_context_unref(d->dead);
        d->dead = nullptr;
    }
    d->connect();
}

void PulseHal::Private::stateChanged(pa_context *c, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    // A context that has been replaced no longer has a say, and during shutdown the end of the
    // connection is expected.
    if (c != d->context || d->stopping)
        return;
    switch (pa_context_get_state(c)) {
    case PA_CONTEXT_READY:
        d->startListing();
        break;
    case PA_CONTEXT_FAILED:
    case PA_CONTEXT_TERMINATED:
        d->lost();
        break;
    default:
        break;
    }
}

// Subscribe first, then read everything: events that race the listing only refresh entries.
void PulseHal::Private::startListing()
{
    track(pa_context_subscribe(context, watchedEvents, &Private::subscribed, this));
    // One for each of the three requests below; serverListed() and the end of each deviceListed()
    // count it down.
    listingsDue = 3;
    track(pa_context_get_server_info(context, &Private::serverListed, this));
    track(pa_context_get_sink_info_list(context, &Private::deviceListed<pa_sink_info>, this));
    track(pa_context_get_source_info_list(context, &Private::deviceListed<pa_source_info>, this));
}

void PulseHal::Private::listingDone()
{
    // The check for 0 keeps a stray answer from wrapping the count below zero; only the last of
    // the three goes on.
    if (listingsDue == 0 || --listingsDue > 0)
        return;
    ready = true;
    backoff = firstRetry;
    // Whatever the listeners saw before (nothing, or another server's devices) has changed.
    announce({true, true, true});
    pa_threaded_mainloop_signal(loop, 0);
}

// Called on the loop thread with its lock held. The relay queues its deliveries, so no listener
// code runs under that lock.
void PulseHal::Private::announce(const DeviceMirror::Changes &changes)
{
    if (changes.defaultInput)
        Q_EMIT relay.announced(HalSelector::defaultInput);
    if (changes.defaultOutput)
        Q_EMIT relay.announced(HalSelector::defaultOutput);
    if (changes.devices)
        Q_EMIT relay.announced(HalSelector::devices);
}

// Changes seen while the first listing runs are announced together when it ends.
void PulseHal::Private::changed(const DeviceMirror::Changes &changes)
{
    if (ready)
        announce(changes);
}

void PulseHal::Private::track(pa_operation *operation)
{
    // A request that could not be sent gives null and is not counted.
    if (!operation)
        return;
    ++requests;
    // Dropping the reference does not cancel the operation; the context keeps it until its
    // callback has run.
    pa_operation_unref(operation);
}

void PulseHal::Private::serverEvent(pa_context *c, pa_subscription_event_type_t type, std::uint32_t index, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    if (c != d->context)
        return;
    const auto facility = type & PA_SUBSCRIPTION_EVENT_FACILITY_MASK;
    // The type packs the facility and the kind of event into one value, so each is masked out
    // separately.
    const bool removed = (type & PA_SUBSCRIPTION_EVENT_TYPE_MASK) == PA_SUBSCRIPTION_EVENT_REMOVE;
    switch (facility) {
    case PA_SUBSCRIPTION_EVENT_SINK:
        // A removed device can no longer be queried, so its index alone is used. Removing a
        // monitor source's index is harmless, as it was never in the mirror.
        if (removed)
            d->changed(d->mirror.remove(ServerDevice::Kind::Sink, index));
        else // "change" can come before "new": both are read afresh
            d->track(pa_context_get_sink_info_by_index(c, index, &Private::deviceInfo<pa_sink_info>, d));
        break;
    case PA_SUBSCRIPTION_EVENT_SOURCE:
        if (removed)
            d->changed(d->mirror.remove(ServerDevice::Kind::Source, index));
        else
            d->track(pa_context_get_source_info_by_index(c, index, &Private::deviceInfo<pa_source_info>, d));
        break;
    case PA_SUBSCRIPTION_EVENT_SERVER:
        d->track(pa_context_get_server_info(c, &Private::serverInfo, d));
        break;
    default:
        break;
    }
}

void PulseHal::Private::serverInfo(pa_context *c, const pa_server_info *info, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    // A failed query brings a null info, and the defaults already known then stay.
    if (c != d->context || !info)
        return;
    // Both defaults are merged into one set of changes, so they are announced together.
    DeviceMirror::Changes changes = d->reported(ServerDevice::Kind::Sink, text(info->default_sink_name));
    changes |= d->reported(ServerDevice::Kind::Source, text(info->default_source_name));
    d->changed(changes);
}

void PulseHal::Private::serverListed(pa_context *c, const pa_server_info *info, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    if (c != d->context)
        return;
    serverInfo(c, info, userdata);
    // Counted even when the info was null, so a failed answer does not hold up the end of the
    // listing.
    d->listingDone();
}

template<typename Info>
void PulseHal::Private::deviceInfo(pa_context *c, const Info *info, int eol, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    // Each entry comes with eol 0, and a last call without an entry marks the end or an error.
    // Monitors stop here, so they never get an object number. A device that vanished before it was
    // read also ends here, leaving the mirror as it was.
    if (c != d->context || eol != 0 || !info || isMonitor(*info))
        return;
    const auto changes = d->mirror.upsert(describe(*info));
    d->changed(changes);
}

template<typename Info>
void PulseHal::Private::deviceListed(pa_context *c, const Info *info, int eol, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    if (c != d->context)
        return;
    // A negative eol means an error and ends the listing just like a normal end.
    if (eol != 0)
        d->listingDone();
    else
        deviceInfo(c, info, eol, userdata);
}

void PulseHal::Private::acked(pa_context *, int success, void *userdata)
{
    auto *ack = static_cast<Ack *>(userdata);
    ack->done = true;
    ack->ok = success != 0;
    // Runs before the waiting thread can take the lock back, so a read made after a successful
    // write already sees the new default.
    if (ack->ok && ack->onSuccess)
        ack->onSuccess();
    pa_threaded_mainloop_signal(ack->d->loop, 0);
}

// Waits, with the lock held, until `condition` holds or `timeout` has passed.
template<typename Condition>
bool PulseHal::Private::waitUntil(Condition condition, std::chrono::milliseconds timeout)
{
    // Lives on this stack frame, so its timer must be freed before returning.
    struct Alarm
    {
        pa_threaded_mainloop *loop;
        bool rang = false;
    } alarm{loop};
    const timeval at = after(timeout);
    pa_time_event *event = api->time_new(api, &at, [](pa_mainloop_api *, pa_time_event *, const timeval *, void *userdata) {
        auto *alarm = static_cast<Alarm *>(userdata);
        alarm->rang = true;
        pa_threaded_mainloop_signal(alarm->loop, 0);
    }, &alarm);
    // Waiting releases the lock and takes it back on waking. Signals are shared by all waiters, so
    // a wake-up may be meant for another one and the condition is tested again each time.
    while (!condition() && !alarm.rang)
        pa_threaded_mainloop_wait(loop);
    api->time_free(event);
    // Tested once more, so a condition met just as the alarm rang still counts.
    return condition();
}

// Sends one request made by `start` and waits for the server's answer; true when it agreed.
template<typename Start>
bool PulseHal::Private::ask(Start start, std::function<void()> onSuccess)
{
    if (pa_threaded_mainloop_in_thread(loop))
        return false; // would wait for itself
    pa_threaded_mainloop_lock(loop);
    bool ok = false;
    // Without a finished listing the request is not sent and the caller gets false at once.
    if (context && ready) {
        // The server's answer is written into this stack object, so no callback may come after
        // this block is left.
        Ack ack{this, std::move(onSuccess)};
        if (pa_operation *operation = start(context, &Private::acked, &ack)) {
            ++requests;
            // A lost connection cancels the operation without an answer.
            waitUntil([&] { return ack.done || pa_operation_get_state(operation) != PA_OPERATION_RUNNING; }, writeTimeout);
            if (pa_operation_get_state(operation) == PA_OPERATION_RUNNING)
                pa_operation_cancel(operation); // no late callback into `ack`
            pa_operation_unref(operation);
            // A timeout or a lost connection counts as a refusal, although the server may still
            // carry the request out.
            ok = ack.done && ack.ok;
        }
    }
    pa_threaded_mainloop_unlock(loop);
    return ok;
}

OSStatus PulseHal::Private::setDefault(ServerDevice::Kind kind, const void *data, std::uint32_t size)
{
    if (size != sizeof(AudioObjectID))
        return HalStatus::badPropertySize;
    AudioObjectID id = 0;
    // Copied rather than cast, so the caller's buffer needs no particular alignment.
    std::memcpy(&id, data, sizeof(id));
    const auto device = mirror.find(id);
    // A source's number is refused for the default output, and a sink's for the default input.
    if (!device || device->kind != kind)
        return HalStatus::badObject;
    const QByteArray name = device->name.toUtf8();
    const bool ok = ask(
        [&](pa_context *c, pa_context_success_cb_t done, void *ack) {
            return kind == ServerDevice::Kind::Sink ? pa_context_set_default_sink(c, name.constData(), done, ack)
                                                    : pa_context_set_default_source(c, name.constData(), done, ack);
        },
        [this, kind, serverName = device->name] { wrote(kind, serverName); });
    return ok ? halNoError : HalStatus::refused;
}

// Runs on the loop thread from acked(), once the server has agreed to the write.
void PulseHal::Private::wrote(ServerDevice::Kind kind, const QString &name)
{
    // The hold is measured on PulseAudio's monotonic clock where the system has one, while the
    // timer below takes wall-clock time; the two values must not be mixed.
    written[int(kind)] = {name, pa_rtclock_now() + pa_usec_t(writeTimeout.count()) * PA_USEC_PER_MSEC};
    // The mirror takes the new name at once, without waiting for a server event.
    changed(mirror.setDefault(kind, name));
    // Ask once more when the hold ends, should the server never confirm.
    const timeval at = after(writeTimeout);
    if (recheck)
        api->time_restart(recheck, &at);
    else
        recheck = api->time_new(api, &at, &Private::recheckDue, this);
}

DeviceMirror::Changes PulseHal::Private::reported(ServerDevice::Kind kind, const QString &name)
{
    Written &held = written[int(kind)];
    if (!held.name.isEmpty()) {
        // After writing "b" over "a", a report of "a" within the hold is ignored. A report of "b",
        // or any report after the hold, ends it and is taken as it stands.
        if (name != held.name && pa_rtclock_now() < held.until)
            return {};
        held = {};
    }
    return mirror.setDefault(kind, name);
}

void PulseHal::Private::recheckDue(pa_mainloop_api *api, pa_time_event *event, const timeval *, void *userdata)
{
    auto *d = static_cast<Private *>(userdata);
    api->time_free(event);
    // Cleared so that the next wrote() makes a new timer instead of restarting the freed one.
    d->recheck = nullptr;
    if (d->context && d->ready)
        d->track(pa_context_get_server_info(d->context, &Private::serverInfo, d));
}

// The server runs a device at the rate it was opened with and has no operation to change it.
// What a change of nominal rate does for the user is close the device and open it again, so
// that is what the writes do: the alternate rate offered (DeviceMirror::alternateRate) suspends
// the device, and its own rate suspends it if needed and resumes it. So "another rate, a
// pause, the starting rate again" closes the device for the pause and reopens it. Any other
// rate is refused.
OSStatus PulseHal::Private::reopen(AudioObjectID object, const void *data, std::uint32_t size)
{
    if (size != sizeof(double))
        return HalStatus::badPropertySize;
    double rate = 0;
    std::memcpy(&rate, data, sizeof(rate));
    const auto device = mirror.find(object);
    if (!device)
        return HalStatus::badObject;
    // Server rates are whole 32-bit numbers, which a double holds exactly, so comparing for
    // equality is reliable.
    const bool own = rate == double(device->rate);
    // A device at 44100 accepts 44100 and 48000; 96000 is an unsupported format for it.
    if (!own && rate != DeviceMirror::alternateRate(device->rate))
        return HalStatus::unsupportedFormat;
    const auto suspend = [&](int suspended) {
        return ask([&](pa_context *c, pa_context_success_cb_t done, void *ack) {
            return device->kind == ServerDevice::Kind::Sink ? pa_context_suspend_sink_by_index(c, device->index, suspended, done, ack)
                                                            : pa_context_suspend_source_by_index(c, device->index, suspended, done, ack);
        });
    };
    // Also done when the device's own rate is written, so that the resume below reopens it even if
    // nobody suspended it before.
    if (!suspend(1))
        return HalStatus::refused;
    if (!own)
        return halNoError;
    return suspend(0) ? halNoError : HalStatus::refused;
}

// Returns without waiting for the server; waitUntilReady() does that. An empty name leaves the
// choice of server to the PulseAudio library.
PulseHal::PulseHal(const QString &server)
    : d(std::make_unique<Private>())
{
    d->server = server.toUtf8();
    d->loop = pa_threaded_mainloop_new();
    d->api = pa_threaded_mainloop_get_api(d->loop);
    pa_threaded_mainloop_set_name(d->loop, "calmport-sound");
    pa_threaded_mainloop_lock(d->loop);
    d->connect();
    pa_threaded_mainloop_unlock(d->loop);
    // Started only after connect() has set everything up, so no callback can run before then.
    pa_threaded_mainloop_start(d->loop);
}

PulseHal::~PulseHal()
{
    pa_threaded_mainloop_lock(d->loop);
    // Set under the lock before anything is torn down, so that no new retry is scheduled.
    d->stopping = true;
    for (pa_time_event *event : {d->retry, d->recheck}) {
        if (event)
            d->api->time_free(event);
    }
    for (pa_context *c : {d->context, d->dead}) {
        if (!c)
            continue;
        // Detached before disconnecting, since pa_context_disconnect() itself changes the state
        // and would call back.
        pa_context_set_state_callback(c, nullptr, nullptr);
        pa_context_set_subscribe_callback(c, nullptr, nullptr);
        pa_context_disconnect(c);
        pa_context_unref(c);
    }
    d->context = d->dead = nullptr;
    // The lock must be released before the stop, which waits for the loop thread to finish; that
    // thread may need the lock to do so.
    pa_threaded_mainloop_unlock(d->loop);
    pa_threaded_mainloop_stop(d->loop);
    pa_threaded_mainloop_free(d->loop);
}

bool PulseHal::waitUntilReady(std::chrono::milliseconds timeout)
{
    // The loop thread cannot wait for its own events, so it gets the present state.
    if (pa_threaded_mainloop_in_thread(d->loop))
        return isReady();
    pa_threaded_mainloop_lock(d->loop);
    const int failures = d->failures;
    // A failure after this point ends the wait early, so an absent server does not cost the whole
    // timeout. Earlier failures do not count.
    d->waitUntil([&] { return d->ready || d->failures != failures; }, timeout);
    pa_threaded_mainloop_unlock(d->loop);
    return d->ready;
}

bool PulseHal::isReady() const
{
    return d->ready;
}

quint64 PulseHal::requestsSent() const
{
    return d->requests;
}

OSStatus PulseHal::getPropertyDataSize(AudioObjectID object, const PropertyAddress &address, std::uint32_t *size)
{
    // Reads take only the mirror's mutex, not the loop's lock, so they never wait for the server.
    return d->mirror.getPropertyDataSize(object, address, size);
}

OSStatus PulseHal::getPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t *ioSize, void *data)
{
    return d->mirror.getPropertyData(object, address, ioSize, data);
}

// Blocks until the server answers or writeTimeout passes, and writing a device's own rate makes
// two such requests. On the loop thread a write that needs the server is refused.
OSStatus PulseHal::setPropertyData(AudioObjectID object, const PropertyAddress &address, std::uint32_t size, const void *data)
{
    if (object == systemObject) {
        switch (address.selector) {
        case HalSelector::defaultInput:
            return d->setDefault(ServerDevice::Kind::Source, data, size);
        case HalSelector::defaultOutput:
            return d->setDefault(ServerDevice::Kind::Sink, data, size);
        default:
            return HalStatus::illegalOperation;
        }
    }
    if (address.selector == HalSelector::nominalSampleRate)
        return d->reopen(object, data, size);
    // Tells a device that exists but cannot take this write from a number that belongs to none.
    return d->mirror.find(object) ? HalStatus::illegalOperation : HalStatus::badObject;
}

void PulseHal::addPropertyListener(AudioObjectID object, const PropertyAddress &address, QObject *context, std::function<void()> block)
{
    // Only system properties are ever announced, so a listener on a device is silently dropped. A
    // null context has no thread to run on and is dropped too.
    if (object == systemObject && context)
        d->relay.add(address.selector, context, std::move(block));
}

} // namespace calmport
