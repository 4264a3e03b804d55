// Device management: connection toggles, favourites, sleep and wake, and the Bluetooth
// microphone block; the list and the headset controls are composed.
#include "device_manager.h"

#include "device_list.h"
#include "headset_controls.h"

#include "core/clock.h"
#include "core/detach.h"
#include "core/favorites.h"
#include "core/history_log.h"
#include "core/log.h"
#include "core/published.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include "audio/audio_system.h"
#include "audio/microphone_fallback.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/busy_device.h"
#include "bluetooth/headsets.h"
#include "bluetooth/reconnector.h"
#include "engine/engine.h"

namespace calmport {
namespace {

const QString notReconnected = QStringLiteral("not reconnected");

} // namespace

// The members after m_deps are built from m_deps, not from deps, which has been moved from. m_deps
// must therefore stay declared ahead of them.
DeviceManager::DeviceManager(DeviceManagerDeps deps, QObject *parent)
    : QObject(parent)
    , m_deps(std::move(deps))
    , m_favoritesStore(std::make_unique<Favorites>(m_deps.settings))
    , m_list(std::make_unique<DeviceList>(m_deps.settings, m_deps.bluetooth, m_deps.headsets, m_deps.notifier))
    , m_controls(std::make_unique<HeadsetControls>(m_deps,
                                                   HeadsetControls::Hooks{[this] { updateDevices(); }, [this] { refreshDevices(); }, [this] { enforceMicBlock(); }}))
    , m_session(m_deps.session)
{
    connect(&m_deps.busyDevice, &BusyDevice::changed, this, &DeviceManager::busyDeviceChanged);
    connect(m_list.get(), &DeviceList::changed, this, &DeviceManager::devicesChanged);

    // Published state, in declaration order.
    m_favorites = m_favoritesStore->addresses();
    // Set directly rather than through the publishing setter, since nobody can be connected to the
    // signals during construction.
    m_blockBluetoothMic = m_deps.settings.boolValue(SettingsKeys::blockMic);

    m_wake = std::make_unique<WakeReconnector>(m_deps.bluetooth, *m_favoritesStore);

    observeSleep();
    // The block acts at the first change, before any settle.
    connect(&m_deps.audio.server(), &SoundServer::changed, this, &DeviceManager::enforceMicBlock);
    // Comes after the block's connection to the same server signal. Qt calls slots in the order
    // they were connected, so the block acts before the list is read.
    observeDevices();

    // Stays last: the coroutine runs at once up to its first suspension and uses the members set
    // up above. The constructor does not wait for its end.
    detach(restoreFavoritesAtLaunch());
}

DeviceManager::~DeviceManager() = default;

std::optional<QString> DeviceManager::busyDevice() const
{
    return m_deps.busyDevice.address();
}

QList<DeviceRow> DeviceManager::devices() const
{
    return m_list->rows();
}

void DeviceManager::refreshDevices()
{
    m_list->refresh();
}

int DeviceManager::lowBatteryLevel() const
{
    return m_list->lowBatteryLevel();
}

void DeviceManager::setLowBatteryLevel(int percent)
{
    m_list->setLowBatteryLevel(percent);
}

void DeviceManager::observeDevices()
{
    connect(&m_deps.bluetooth.changes(), &BluetoothChanges::changed, this, &DeviceManager::updateDevices);
    // What a headset is doing changes with its card and sink.
    connect(&m_deps.audio.server(), &SoundServer::changed, this, &DeviceManager::updateDevices);
    // A fix that asked BlueZ for anything (restarting Bluetooth drops and brings back the
    // connections): the list is read again.
    connect(&m_deps.engine, &Engine::fixEnded, this, [this](const QString &ruleID) {
        // An unknown rule or one that does not call Bluetooth cannot have moved a connection
        // through this fix, so the list is not read for it.
        if (const auto rule = m_deps.engine.rule(ruleID); rule && rule->callsBluetooth())
            refreshDevices();
    });
}

void DeviceManager::updateDevices()
{
    // The controls go first, so the list is read after whatever they change at once.
    m_controls->bringBackCallModes();
    m_list->update();
}

QCoro::Task<> DeviceManager::chooseHeadsetProfile(QString card, QString profile)
{
    // Not a coroutine itself: the controls' task is handed straight to the caller, as in the three
    // methods that follow.
    return m_controls->chooseHeadsetProfile(std::move(card), std::move(profile));
}

QCoro::Task<> DeviceManager::keepInHighQuality(DeviceRow row, bool keep)
{
    return m_controls->keepInHighQuality(std::move(row), keep);
}

QCoro::Task<> DeviceManager::playOn(DeviceRow row)
{
    return m_controls->playOn(std::move(row));
}

QCoro::Task<> DeviceManager::reconnectDevice(DeviceRow row)
{
    return m_controls->reconnectDevice(std::move(row));
}

QCoro::Task<> DeviceManager::toggleConnection(DeviceRow row)
{
    // The manager may be destroyed while this coroutine is suspended, so alive is tested after
    // each wait and before any member is touched.
    const Lifetime::Watch alive = m_lifetime.watch();
    // The target is the opposite of what the row showed when the user acted, not of the state
    // after the waits below.
    const bool wanted = !row.connected;
    const QString verb = row.connected ? QStringLiteral("disconnect") : QStringLiteral("connect");
    qCInfo(lcBluetooth).noquote() << verb << row.name << "(the user's request)";
    QCoro::Task<BluetoothInterlock::Turn> waiting = m_deps.engine.interlock().take(verb + u' ' + row.name, wanted ? row.address : QString());
    // The turn is a local and lasts until the coroutine returns, so it also covers the wait for
    // the new state and the reading of the list.
    const BluetoothInterlock::Turn turn = co_await waiting;
    if (!alive)
        co_return;
    m_deps.busyDevice.set(row.address);
    // Remembers the other connected devices, to notice any that drop along the way. With A and B
    // connected and A being disconnected, the set is B alone; leaving A in would report the
    // requested disconnection as a loss.
    QSet<QString> before = m_deps.bluetooth.connectedAddresses();
    before.remove(row.address);
    QCoro::Task<BluezError> change = changeConnection(m_deps.bluetooth, row.address, wanted);
    const BluezError error = co_await change;
    if (!alive)
        co_return;
    const bool accepted = error == BluezError::None;
    sendEvent(QStringLiteral("connect"), verb, accepted);
    // The verb is completed by adding "ed", so "disconnect" gives "disconnected". A new verb would
    // have to fit that pattern.
    const FixOutcome outcome = accepted ? FixOutcome::fixed(row.name + u' ' + verb + QStringLiteral("ed"))
                                        : FixOutcome::failed(withBluezReason(QStringLiteral("could not ") + verb + u' ' + row.name, error));
    // Compares the devices remembered before the request with those connected now, so the recorded
    // outcome can tell of a device lost on the way.
    qCInfo(lcBluetooth).noquote() << m_deps.history.record(outcome.unlessLost(m_deps.bluetooth.namesNotConnected(before)));
    m_deps.busyDevice.set(std::nullopt);
    // Publishes the rows even if none differs, and after a refusal too, so the views return to the
    // real state.
    refreshDevices();
}

QCoro::Task<BluezError> DeviceManager::changeConnection(BluetoothSystem &bluetooth, QString address, bool wanted)
{
    // Works from its arguments alone and touches no member, so it needs no alive test. The
    // Bluetooth system must outlive the wait.
    QCoro::Task<BluezError> request = bluetooth.setConnected(address, wanted);
    const BluezError error = co_await request;
    // Only so that the reloaded list shows the new state; how the wait ends is not used.
    if (error == BluezError::None) {
        QCoro::Task<> waiting = bluetooth.waitUntil(address, wanted);
        co_await waiting;
    }
    co_return error;
}

void DeviceManager::toggleFavorite(const QString &address)
{
    // Logged before the toggle, because the wording reads the old set: an address still in it is
    // about to be switched off.
    qCInfo(lcEngine).noquote() << "Auto-connect" << namesOf({address}) << (m_favorites.contains(address) ? "switched off" : "switched on") << "(the user's choice)";
    setFavorites(m_favoritesStore->toggle(address));
}

void DeviceManager::setBlockBluetoothMic(bool block)
{
    // The order matters: enforceMicBlock decides from m_blockBluetoothMic, so the new state must
    // be published first. Switching the block off does not move the input back; it only stops
    // further switching.
    m_deps.settings.setBool(SettingsKeys::blockMic, block);
    setBlockBluetoothMicState(block);
    enforceMicBlock();
}

void DeviceManager::enforceMicBlock()
{
    Engine &engine = m_deps.engine;
    // A running fix can change the sound server, whose signal leads back here; returning keeps the
    // block from asking for another fix in the middle of it.
    if (engine.isFixing())
        return;
    const auto source = m_deps.audio.defaultSource();
    // No default input, or one that may stay, ends the held situation. Forgetting the last line
    // lets the same one be logged again if it returns.
    if (!source || !blocks(*source)) {
        m_micBlockHeld.hush();
        return;
    }
    const MicrophoneFallback fallback(m_deps.audio);
    if (!fallback.candidate())
        return;
    // Nothing to switch to: once in the log, then quiet until the situation changes.
    if (const QString why = fallback.whyNone(); !why.isEmpty()) {
        // The line holds both the input and the reason, so a change in either is logged again,
        // while repeated server signals with the same text stay quiet.
        const QString held = QStringLiteral("microphone block: leaving %1 as the default input: %2").arg(source->description, why);
        if (m_micBlockHeld.isNews({}, held))
            qCInfo(lcEngine).noquote() << held;
        return;
    }
    m_micBlockHeld.hush();
    qCInfo(lcEngine).noquote() << "microphone block: switching the default input away from" << source->description;
    detach(engine.fix(m_deps.microphoneFix, QStringLiteral("for the microphone block")));
}

bool DeviceManager::blocks(const AudioDevice &source) const
{
    if (!source.isBluetooth())
        return false;
    // Either reason is enough. With the general block off, a headset kept in high quality is still
    // moved away from as the default input, while other Bluetooth inputs stay.
    return m_blockBluetoothMic || m_deps.headsets.mode(HeadsetId::of(source)) == HeadsetMode::KeepHighQuality;
}

QCoro::Task<> DeviceManager::restoreFavoritesAtLaunch()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    // The stack's devices arrive after the icon is up: show them, then bring the favourites back.
    QCoro::Task<> loading = m_deps.bluetooth.loaded();
    co_await loading;
    if (!alive)
        co_return;
    // Shows the loaded devices before the turn is awaited, since reconnecting may take a while;
    // the refresh at the end shows the result.
    refreshDevices();
    // The favourites are looked at after loading, so a choice made meanwhile counts. With none,
    // the session is not even asked.
    if (m_favorites.isEmpty() || !m_session.allows(QStringLiteral("the favourites at launch"), notReconnected))
        co_return;
    const QString context = QStringLiteral("at launch");
    // One turn covers the whole set of favourites, not one turn per device.
    QCoro::Task<BluetoothInterlock::Turn> waiting = m_deps.engine.interlock().take(QStringLiteral("reconnecting the favourites at launch"));
    const BluetoothInterlock::Turn turn = co_await waiting;
    if (!alive)
        co_return;
    QCoro::Task<QList<FixOutcome>> restoring = Reconnector::restore(m_deps.bluetooth, m_favorites, context, false);
    const QList<FixOutcome> outcomes = co_await restoring;
    if (!alive)
        co_return;
    for (const FixOutcome &outcome : outcomes)
        qCInfo(lcBluetooth).noquote() << m_deps.history.record(outcome);
    refreshDevices();
}

void DeviceManager::observeSleep()
{
    connect(&m_deps.sleep, &SleepWatcher::willSleep, this, [this] {
        // Taken before the log line, which reads the targets from it, and before sleep can drop
        // the connections.
        m_wake->snapshot();
        qCInfo(lcSession).noquote() << "going to sleep; to reconnect after wake:" << namesOf(m_wake->targets());
    });
    connect(&m_deps.sleep, &SleepWatcher::didWake, this, [this] {
        qCInfo(lcSession).noquote() << "woke up; reconnecting in" << wakeDelay.count() << "s:" << namesOf(m_wake->targets());
        detach(didWake());
    });
}

QCoro::Task<> DeviceManager::didWake()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<> settling = m_deps.clock.sleep(wakeDelay);
    co_await settling;
    // The session is asked after the delay, so the answer fits the moment of reconnecting. alive
    // comes first in the test, since m_session is gone with the manager.
    if (!alive || !m_session.allows(QStringLiteral("the devices of before the sleep"), notReconnected))
        co_return;
    QCoro::Task<BluetoothInterlock::Turn> waiting = m_deps.engine.interlock().take(QStringLiteral("reconnecting after wake"));
    const BluetoothInterlock::Turn turn = co_await waiting;
    if (!alive)
        co_return;
    QCoro::Task<QList<FixOutcome>> restoring = m_wake->restore();
    const QList<FixOutcome> outcomes = co_await restoring;
    if (!alive)
        co_return;
    for (const FixOutcome &outcome : outcomes)
        qCInfo(lcSession).noquote() << m_deps.history.record(outcome);
    m_deps.engine.refresh();
    refreshDevices();
}

QString DeviceManager::namesOf(const QSet<QString> &addresses) const
{
    // Gives the sleep and wake lines a word to end on when there is nothing to reconnect.
    if (addresses.isEmpty())
        return QStringLiteral("nothing");
    return m_deps.bluetooth.namesOf(addresses);
}

void DeviceManager::sendEvent(const QString &kind, const std::optional<QString> &name, std::optional<bool> ok)
{
    m_deps.usage.send(kind, name, ok);
}

// These setters only assign and notify. Storing is left to their callers, toggleFavorite and
// setBlockBluetoothMic.
CALMPORT_PUBLISH(DeviceManager, setFavorites, m_favorites, favoritesChanged, QSet<QString>)
CALMPORT_PUBLISH(DeviceManager, setBlockBluetoothMicState, m_blockBluetoothMic, blockBluetoothMicChanged, bool)

} // namespace calmport
