/*
 * Finds a connected audio device that has no card in the sound server and tries to bring its sink
 * back. Sound server changes keep track of the headset last used as default output; Bluetooth and
 * session changes keep the connection times that give a new connection its grace. silentDevice()
 * turns this into the one judgement that detect(), detail() and fix() share, and fix() waits for a
 * sink after each request that was accepted.
 */
#include "connected_no_sound_rule.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/busy_device.h"
#include "bluetooth/headsets.h"
#include "core/clock.h"
#include "core/log.h"
#include "core/wait_until.h"
#include "session/session_watcher.h"

namespace calmport {

ConnectedNoSoundRule::ConnectedNoSoundRule(AudioSystem &audio, BluetoothSystem &bluetooth, Headsets &headsets, const SessionWatcher &session,
                                           const BusyDevice &busy, Clock &clock)
    : m_audio(audio)
    , m_bluetooth(bluetooth)
    , m_headsets(headsets)
    , m_busyDevice(busy)
    , m_clock(clock)
    , m_session(session)
    , m_watch(std::make_unique<QObject>())
{
    // m_watch is the receiver of all three connections, so they end with it. As the last member it
    // is destroyed first, while everything the lambdas use still exists.
    QObject::connect(&m_audio.server(), &SoundServer::changed, m_watch.get(), [this] { followDefaultSink(); });
    QObject::connect(&m_bluetooth.changes(), &BluetoothChanges::changed, m_watch.get(), [this] { followConnections(); });
    // Back in front: the server makes the headsets' cards now, give it their first seconds.
    QObject::connect(&session, &SessionWatcher::activeChanged, m_watch.get(), [this] { followConnections(m_session.isActive()); });
    // The signals report only later changes, so the present state is read once here.
    followDefaultSink();
    followConnections();
}

void ConnectedNoSoundRule::followConnections(bool sessionBecameActive)
{
    // Built anew each time: a device no longer connected drops out and gets a fresh time when it
    // returns.
    QHash<QString, QDateTime> since;
    const QDateTime now = m_clock.now();
    for (const auto &device : m_bluetooth.pairedDevices()) {
        const QString &address = device.address;
        // Looked up before the insert below; the other way round, a device already connected at
        // start would count as known and get the grace.
        const bool known = m_known.contains(address);
        m_known.insert(address);
        if (!device.connected)
            continue;
        if (sessionBecameActive)
            since.insert(address, now);
        else if (m_connectedSince.contains(address))
            since.insert(address, m_connectedSince.value(address));
        else // connected when first seen (at start): it has had its first seconds
            since.insert(address, known ? now : QDateTime());
    }
    m_connectedSince = std::move(since);
}

bool ConnectedNoSoundRule::stillComingUp(const QString &address) const
{
    // An unlisted address and one stored with an invalid time both get no grace. Connected at
    // 10:00:00, a headset is still coming up at 10:00:03 (3000 < 4000) and is judged from
    // 10:00:04.
    const QDateTime since = m_connectedSince.value(address);
    return since.isValid() && since.msecsTo(m_clock.now()) < connectGrace.count();
}

ConnectedNoSoundRule::~ConnectedNoSoundRule() = default;

void ConnectedNoSoundRule::followDefaultSink()
{
    // When a headset vanishes and another output takes over, the headset has no sink, so it stays
    // remembered for the fix. Having no default output at all changes nothing either.
    const auto output = m_audio.defaultSink();
    if (const HeadsetId headset = output ? HeadsetId::of(*output) : HeadsetId(); !headset.address().isEmpty())
        m_lastHeadsetSink = headset;
    else if (output && m_lastHeadsetSink.isValid() && m_headsets.sink(m_lastHeadsetSink))
        m_lastHeadsetSink = HeadsetId(); // the headset can still play: the user chose another output
}

std::optional<AudioDevice> ConnectedNoSoundRule::sinkOf(const QString &address) const
{
    return m_headsets.sink(HeadsetId::fromAddress(address));
}

std::optional<PairedDevice> ConnectedNoSoundRule::silentDevice() const
{
    // Without a server there is no card for anyone: that is another problem.
    if (!m_audio.server().isReady())
        return std::nullopt;
    const auto busy = m_busyDevice.address();
    for (const auto &device : m_bluetooth.pairedDevices()) {
        if (!device.connected || device.address == busy || !BluetoothSystem::offersAudio(device))
            continue;
        // The card decides here, not the sink: a headset that has a card but no sink is not
        // reported.
        if (m_headsets.card(HeadsetId::fromAddress(device.address)) || stillComingUp(device.address))
            continue;
        // Another session's server holds the headsets: no card here is no fault.
        if (!m_session.allows(device.shownName()))
            return std::nullopt;
        // The first match wins; a second silent device is found only once this one no longer
        // matches.
        return device;
    }
    return std::nullopt;
}

QString ConnectedNoSoundRule::detail() const
{
    const auto device = silentDevice();
    if (!device)
        return {};
    return device->shownName() + QStringLiteral(" (") + device->address
         + QStringLiteral(") is connected with an audio role, and the sound server has no card for it");
}

bool ConnectedNoSoundRule::detect() const
{
    return silentDevice().has_value();
}

QCoro::Task<bool> ConnectedNoSoundRule::sinkComes(QString address) const
{
    // The wait may outlast the rule, so the condition tests alive before sinkOf() touches a
    // member. The address is taken by value because a reference could dangle while the coroutine
    // is suspended.
    QCoro::Task<bool> waiting = waitUntil(&m_audio.server(), &SoundServer::changed, m_clock, sinkTimeout,
                                          [this, alive = watch(), address] { return alive && sinkOf(address).has_value(); });
    co_return co_await waiting;
}

QCoro::Task<FixOutcome> ConnectedNoSoundRule::fix() const
{
    // Judged afresh, as the headset may have recovered since detect().
    const auto device = silentDevice();
    if (!device)
        co_return FixOutcome::failed(QStringLiteral("no connected Bluetooth device without sound"));
    // Taken before the first suspension: after each co_await, alive must be tested before any
    // member is used.
    const Lifetime::Watch alive = watch();
    const QString address = device->address;
    const QString name = device->shownName();
    // Read before the waits: if the sink returns while another output is the default,
    // followDefaultSink() forgets the headset.
    const bool wasSink = m_lastHeadsetSink.isValid() && m_lastHeadsetSink == HeadsetId::fromAddress(address);

    bool back = false;
    bool pending = false; // BlueZ or the server is bringing it up already: wait, never reconnect
    // A device without this role leaves both flags false and goes straight to the reconnect.
    if (device->uuids.contains(BluetoothSystem::a2dpSinkUuid.toString(), Qt::CaseInsensitive)) {
        QCoro::Task<BluetoothSystem::ProfileAnswer> asking = m_bluetooth.connectProfile(address, BluetoothSystem::a2dpSinkUuid.toString());
        const auto answer = co_await asking;
        if (!alive)
            co_return gone();
        // A failed request skips the wait, so the reconnect follows without spending sinkTimeout
        // first.
        if (answer != BluetoothSystem::ProfileAnswer::Failed) {
            pending = answer == BluetoothSystem::ProfileAnswer::Pending;
            QCoro::Task<bool> coming = sinkComes(address);
            back = co_await coming;
            if (!alive)
                co_return gone();
        }
    }
    if (!back && pending) {
        qCInfo(lcRules).noquote() << name << "- no card came while BlueZ had the stream up or coming: not reconnected";
    } else if (!back) {
        // The session may have gone to the background during the wait.
        if (!m_session.allows(name))
            co_return FixOutcome::failed(name + QStringLiteral(" is left to the active login session"));
        qCInfo(lcRules).noquote() << name << "- still no card: reconnecting it";
        QCoro::Task<BluezError> reconnecting = m_bluetooth.reconnect(*device);
        const BluezError error = co_await reconnecting;
        if (!alive)
            co_return gone();
        // An error does not end the fix here; the sink lookup below decides the outcome.
        if (error == BluezError::None) {
            QCoro::Task<bool> coming = sinkComes(address);
            back = co_await coming;
            if (!alive)
                co_return gone();
        }
    }
    // Looked up again whatever the waits said, so a sink that came late still counts and one that
    // left again does not.
    const auto sink = sinkOf(address);
    if (!sink)
        co_return FixOutcome::failed(QStringLiteral("no sound device for ") + name);
    // A headset that was not the default output before does not take over from the present one.
    if (wasSink) {
        QCoro::Task<bool> choosing = m_audio.setDefaultSink(*sink, name + QStringLiteral(" was the default output when its sound went"));
        co_await choosing;
        if (!alive)
            co_return gone();
    }
    co_return FixOutcome::fixed(name + QStringLiteral(": sound is back"));
}

} // namespace calmport
