/*
 * Answers questions about paired devices from what the backend reports at that moment, and runs
 * the slow operations on them as coroutines. Device state is not cached here, so it is read again
 * after a pause or an await. Connecting goes through open(), which turns an undecided answer into
 * a wait in reaches(); that wait listens to the backend's change signal and is bounded by the
 * clock. A coroutine that needs members after an await takes a Lifetime watch first and gives up
 * once the object is gone.
 */
#include "bluetooth_system.h"

#include "core/clock.h"
#include "core/log.h"
#include "core/wait_until.h"

#include <algorithm>
#include <chrono>
#include <functional>

namespace calmport {
namespace {
using namespace std::chrono_literals;

// Used between the two halves of a reconnect and between failed attempts in restore.
constexpr auto retryPause = 2s;
// How long a device may take to come up after the stack stopped answering for it.
constexpr auto waitTimeout = 10s;
// The first read is bounded by the backend itself; this only guards against a backend that
// never says it ended.
constexpr auto loadTimeout = 30s;
} // namespace

// A backend that has no list to give reads the same as one without paired devices.
QList<PairedDevice> BluetoothSystem::pairedDevices() const
{
    return m_backend.pairedDevices().value_or(QList<PairedDevice>{});
}

bool BluetoothSystem::offersAudio(const PairedDevice &device)
{
    // Hands-free and headset roles of the headset side.
    static const QStringList callUuids = {QStringLiteral("0000111e-0000-1000-8000-00805f9b34fb"),
                                          QStringLiteral("00001108-0000-1000-8000-00805f9b34fb")};
    for (const QString &uuid : device.uuids) {
        // The UUIDs compared against are lower case, so "0000110B-..." has to be folded before it
        // can match.
        const QString lower = uuid.toLower();
        if (lower == a2dpSinkUuid || callUuids.contains(lower))
            return true;
    }
    return false;
}

QSet<QString> BluetoothSystem::connectedAddresses() const
{
    QSet<QString> result;
    for (const auto &device : pairedDevices()) {
        if (device.connected)
            result.insert(device.address);
    }
    return result;
}

// An address that is not paired is shown as the address itself, so no entry is dropped.
QString BluetoothSystem::namesOf(const QSet<QString> &addresses) const
{
    QStringList names;
    for (const QString &address : addresses) {
        const auto found = pairedDevice(address);
        names.append(found ? found->shownName() : address);
    }
    // A QSet iterates in no fixed order; sorting keeps the text the same from call to call.
    names.sort(Qt::CaseInsensitive);
    return names.join(QStringLiteral(", "));
}

// A set difference: an address that is not paired counts as not connected and appears too.
QString BluetoothSystem::namesNotConnected(const QSet<QString> &addresses) const
{
    return namesOf(addresses - connectedAddresses());
}

std::optional<PairedDevice> BluetoothSystem::pairedDevice(const QString &address) const
{
    return m_backend.pairedDevice(address);
}

// Compares with the present state first, so a device already in the wanted state yields None
// without a call to the stack.
QCoro::Task<BluezError> BluetoothSystem::setConnected(QString address, bool connected) const
{
    const auto found = pairedDevice(address);
    if (!found)
        co_return BluezError::UnknownObject;
    if (found->connected == connected)
        co_return BluezError::None;
    if (connected) {
        QCoro::Task<BluezError> opening = open(address);
        co_return co_await opening;
    }
    QCoro::Task<BluezError> closing = m_backend.closeConnection(address);
    co_return co_await closing;
}

QCoro::Task<BluezError> BluetoothSystem::open(QString address) const
{
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<BluezError> opening = m_backend.openConnection(address);
    const BluezError error = co_await opening;
    // InProgress and NoReply leave the outcome open; any other answer, None included, is final.
    // Once the object is gone its backend and clock must not be touched, so the answer is handed
    // back as it came.
    if (!alive || !isStillConnecting(error))
        co_return error;
    QCoro::Task<bool> coming = reaches(address, true, waitTimeout);
    const bool reached = co_await coming;
    // An InProgress that never led to a connection also ends as NoReply. If the device connects 4
    // s into the 10 s wait, the result is None.
    co_return reached ? BluezError::None : BluezError::NoReply;
}

QCoro::Task<bool> BluetoothSystem::reaches(QString address, bool connected, std::chrono::milliseconds timeout) const
{
    // An announcement queued before this went may still be delivered to the wait.
    const std::function<bool()> reached = [this, alive = m_lifetime.watch(), address, connected] {
        if (!alive)
            return false;
        // A device that is not paired satisfies neither state, not even "not connected".
        const auto found = pairedDevice(address);
        return found && found->connected == connected;
    };
    QCoro::Task<bool> waiting = calmport::waitUntil(&m_backend.changes(), &BluetoothChanges::changed, m_clock, timeout, reached);
    co_return co_await waiting;
}

// The wait's result is dropped: the task also ends when loadTimeout runs out, so its end alone
// does not prove that the devices were read.
QCoro::Task<> BluetoothSystem::loaded() const
{
    QCoro::Task<bool> waiting = calmport::waitUntil(&m_backend.changes(), &BluetoothChanges::changed, m_clock, loadTimeout,
                                                   [this, alive = m_lifetime.watch()] { return alive && m_backend.isLoaded(); });
    co_await waiting;
}

// Does not tell whether the state was reached or the time ran out; the caller has to read the
// device afterwards.
QCoro::Task<> BluetoothSystem::waitUntil(QString address, bool connected, std::chrono::milliseconds timeout) const
{
    QCoro::Task<bool> waiting = reaches(address, connected, timeout);
    co_await waiting;
}

QCoro::Task<BluezError> BluetoothSystem::reconnect(PairedDevice device) const
{
    // The value may be older than the connection: setConnected asks the stack for the state now.
    const QString address = device.address;
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<BluezError> closing = setConnected(address, false);
    // The answer to the disconnect is not looked at; the second setConnected reads the state again
    // and its result is the one returned.
    co_await closing;
    if (!alive)
        co_return BluezError::Other;
    QCoro::Task<> pause = m_clock.sleep(retryPause);
    co_await pause;
    if (!alive)
        co_return BluezError::Other;
    QCoro::Task<BluezError> opening = setConnected(address, true);
    co_return co_await opening;
}

// Nothing of this object is used after the await, so no Lifetime watch is needed here.
QCoro::Task<BluetoothSystem::ProfileAnswer> BluetoothSystem::connectProfile(QString address, QString uuid) const
{
    QCoro::Task<BluezError> asking = m_backend.connectProfile(address, uuid);
    const BluezError error = co_await asking;
    if (error == BluezError::None) {
        qCInfo(lcBluetooth).noquote() << "profile" << uuid << "of" << address << "brought up";
        co_return ProfileAnswer::Up;
    }
    if (error == BluezError::AlreadyConnected || isStillConnecting(error)) {
        qCInfo(lcBluetooth).noquote() << "profile" << uuid << "of" << address
                                      << (error == BluezError::AlreadyConnected ? "is up already" : "is still being connected");
        co_return ProfileAnswer::Pending;
    }
    co_return ProfileAnswer::Failed; // the backend logged BlueZ's answer
}

// Works on one device after another, so their waiting times add up. Devices connected at the start
// and devices no longer paired get no entry in the result.
QCoro::Task<QList<BluetoothSystem::Reconnect>> BluetoothSystem::restore(QSet<QString> addresses, int attempts) const
{
    QSet<QString> targets = addresses;
    targets.subtract(connectedAddresses());
    QList<Reconnect> results;
    const Lifetime::Watch alive = m_lifetime.watch();
    for (const QString &address : std::as_const(targets)) {
        const auto found = pairedDevice(address);
        if (!found)
            continue;
        const QString name = found->shownName();
        bool ok = false;
        // With attempts = 3, a device that keeps failing gets three calls of open() and two pauses
        // of 2 s. With 0 it is recorded as not ok without being asked.
        for (int attempt = 1; attempt <= attempts && !ok; ++attempt) {
            // Read again for each attempt, because the device may have connected by itself during
            // the pause.
            const auto current = pairedDevice(address);
            if (current && current->connected) {
                ok = true;
                break;
            }
            QCoro::Task<BluezError> opening = open(address);
            ok = co_await opening == BluezError::None;
            if (alive && !ok && attempt < attempts) {
                QCoro::Task<> pause = m_clock.sleep(retryPause);
                co_await pause;
            }
            // Must come before the next read of the backend. The device in progress is left out of
            // the results, even if its last attempt succeeded.
            if (!alive)
                co_return results;
        }
        results.append(Reconnect{name, ok});
    }
    co_return results;
}

} // namespace calmport
