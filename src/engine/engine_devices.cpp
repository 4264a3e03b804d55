// Device management: the paired-device list, connection toggles, favourites, sleep and wake,
// and the Bluetooth microphone block.
#include "engine.h"

#include "clock.h"
#include "favorites.h"
#include "settings.h"
#include "settings_keys.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/reconnector.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace calmport {

void Engine::refreshDevices()
{
    reloadDevices(QPointer<Engine>(this));
}

// The engine comes in as a guarded pointer, copied into the coroutine, so it can still be tested
// after the wait even when the engine is gone by then. peers() runs on a pool thread and the
// result is handed over only if the engine still exists.
QCoro::Task<> Engine::reloadDevices(QPointer<Engine> self)
{
    if (!self || !self->m_deps.bluetooth)
        co_return;
    BluetoothSystem *bluetooth = self->m_deps.bluetooth;
    QFuture<QList<Peer>> reading = QtConcurrent::run([bluetooth] { return bluetooth->peers(); });
    const QList<Peer> peers = co_await reading;
    if (self)
        self->setDevices(peers);
}

// One toggle at a time: while m_busyDevice is set, a second call returns without doing anything.
// The direction comes from the peer as it was passed in, not from a new query: connected = true
// gives wanted = false and the verb "disconnect". The peer is taken by value because its name and
// address are needed across the wait.
QCoro::Task<> Engine::toggleConnection(Peer peer)
{
    if (m_busyDevice || !m_deps.bluetooth)
        co_return;
    QPointer<Engine> self(this);
    setBusyDevice(peer.address);
    const bool wanted = !peer.connected;
    BluetoothSystem *bluetooth = m_deps.bluetooth;
    // Both calls run on a pool thread, so the wait for the new state does not hold up the main
    // thread. The answer is that of setConnected() alone; after a refusal there is no wait.
    QFuture<bool> change = QtConcurrent::run([bluetooth, address = peer.address, wanted] {
        const bool ok = bluetooth->setConnected(address, wanted);
        if (ok)
            bluetooth->waitUntil(address, wanted);
        return ok;
    });
    const bool accepted = co_await change;
    if (!self)
        co_return;
    const QString verb = peer.connected ? QStringLiteral("disconnect") : QStringLiteral("connect");
    sendEvent(QStringLiteral("connect"), verb, accepted);
    record(accepted ? QStringLiteral("OK - ") + peer.name + u' ' + verb + QStringLiteral("ed")
                    : QStringLiteral("Failed - could not ") + verb + u' ' + peer.name);
    // Cleared after success and failure alike; left set, it would make every later toggle return
    // at the first check.
    setBusyDevice(std::nullopt);
    refreshDevices();
}

void Engine::toggleFavorite(const QString &address)
{
    setFavorites(m_favoritesStore->toggle(address));
}

// The order matters: enforceMicBlock() goes by the engine's current flag, so the new state is set
// before it is asked.
void Engine::setBlockBluetoothMic(bool block)
{
    m_deps.settings.setBool(SettingsKeys::blockMic, block);
    setBlockBluetoothMicState(block);
    enforceMicBlock();
}

// Does nothing while a fix is running, or while the default input is missing or not a Bluetooth
// one. Otherwise it runs the first rule of kind MicCodec and no other.
void Engine::enforceMicBlock()
{
    if (!m_blockBluetoothMic || m_isFixing || !m_deps.audio)
        return;
    const auto input = m_deps.audio->defaultInput();
    if (!input || !input->isBluetooth())
        return;
    // With no built-in microphone the Bluetooth one stays the input, even with the block on.
    if (!m_deps.audio->builtInInput())
        return;
    for (const auto &rule : m_deps.rules) {
        if (rule->kind() == RuleKind::MicCodec) {
            fix(rule);
            return;
        }
    }
}

QCoro::Task<> Engine::restoreFavoritesAtLaunch()
{
    if (m_favorites.isEmpty() || !m_deps.bluetooth)
        co_return;
    QPointer<Engine> self(this);
    const QString context = QStringLiteral("at launch");
    const QStringList lines = co_await Reconnector::restore(*m_deps.bluetooth, m_favorites, context, false);
    if (!self)
        co_return;
    for (const QString &line : lines)
        record(line);
    refreshDevices();
}

void Engine::observeSleep()
{
    if (!m_deps.sleep)
        return;
    QPointer<Engine> self(this);
    connect(m_deps.sleep, &SleepWatcher::willSleep, this, [self] {
        if (self && self->m_wake)
            self->m_wake->snapshot();
    });
    connect(m_deps.sleep, &SleepWatcher::didWake, this, [self] { wakeSoon(self); });
}

// The guard is a parameter, so the coroutine owns its copy and does not depend on the lambda that
// started it.
QCoro::Task<> Engine::wakeSoon(QPointer<Engine> self)
{
    if (self)
        co_await self->didWake();
}

// Counterpart of the snapshot taken at willSleep. The engine and m_wake are checked only after
// wakeDelay, since either may have gone during it.
QCoro::Task<> Engine::didWake()
{
    QPointer<Engine> self(this);
    co_await m_deps.clock.sleep(wakeDelay);
    if (!self || !m_wake)
        co_return;
    const QStringList lines = co_await m_wake->restore();
    if (!self)
        co_return;
    for (const QString &line : lines)
        record(line);
    refresh();
    refreshDevices();
}

} // namespace calmport
