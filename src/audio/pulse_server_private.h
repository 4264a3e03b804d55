#pragma once

// PulseSoundServer's inner state, shared by the pulse .cpp files only (never installed or
// included elsewhere): it is where libpulse's types meet the owner's.

#include "pulse_sound_server.h"

#include "pulse_library.h"
#include "pulse_writes.h"

#include <QDeadlineTimer>
#include <QTimer>

#include <atomic>
#include <functional>

namespace calmport {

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
    // A refresh asked while a reading was under way, which may predate what prompted it.
    bool refreshAgain = false;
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
    // On the owner's thread: the reading `id` is over, taken or not.
    void readingEnded(quint64 id);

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

} // namespace calmport
