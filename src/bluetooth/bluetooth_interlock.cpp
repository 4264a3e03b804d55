/*
 * Passes a single turn from one operation to the next in the order asked. take() claims an idle
 * interlock at once or queues a Waiter that lives in the suspended coroutine, with m_queue holding
 * only a pointer to it. When a Turn that still has an owner ends, release() gives the turn to the
 * front waiter, and m_busy stays true throughout.
 */
#include "bluetooth_interlock.h"

#include "core/log.h"

namespace calmport {

BluetoothInterlock::Turn &BluetoothInterlock::Turn::operator=(Turn &&other) noexcept
{
    if (this != &other) {
        if (m_owner)
            m_owner->release();
        m_owner = std::exchange(other.m_owner, nullptr);
    }
    return *this;
}

BluetoothInterlock::Turn::~Turn()
{
    // The QPointer reads null once the interlock is destroyed, so a turn that outlives it releases
    // nothing.
    if (m_owner)
        m_owner->release();
}

QCoro::Task<BluetoothInterlock::Turn> BluetoothInterlock::take(QString what, QString device)
{
    if (!m_busy) {
        begin(what, device, {});
        co_return Turn(this);
    }
    Waiter waiter{what, device, {}, {}};
    // Gathered when the turn is asked for: with A running and B queued, a request for C records A
    // and B.
    if (!m_device.isEmpty())
        waiter.devicesBefore.insert(m_device);
    for (const Waiter *queued : m_queue) {
        if (!queued->device.isEmpty())
            waiter.devicesBefore.insert(queued->device);
    }
    qCInfo(lcBluetooth).noquote() << what << "waits for" << m_running << "to end";
    Queued queued{this, &waiter}; // named: see "Coroutines" in docs/architecture.md
    co_await queued;
    co_return Turn(this);
}

void BluetoothInterlock::begin(const QString &what, const QString &device, QSet<QString> devicesBefore)
{
    m_busy = true;
    m_running = what;
    m_device = device;
    m_devicesBefore = std::move(devicesBefore);
    Q_EMIT busyChanged();
}

void BluetoothInterlock::release()
{
    if (m_queue.empty()) {
        m_busy = false;
        m_running.clear();
        m_device.clear();
        m_devicesBefore.clear();
        Q_EMIT busyChanged();
        return;
    }
    // Handed over at once, so nothing asked later slips in before it; resumed from the event
    // loop, not inside the ending operation's own call.
    Waiter *next = m_queue.front();
    m_queue.pop_front();
    begin(next->what, next->device, next->devicesBefore);
    QMetaObject::invokeMethod(this, [handle = next->handle] { handle.resume(); }, Qt::QueuedConnection);
}

} // namespace calmport
