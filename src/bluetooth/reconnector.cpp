/*
 * Turns a set of device addresses into connection attempts, and their results into outcomes with a
 * text to show. WakeReconnector::snapshot() has to run before the sleep, because restore() builds
 * its targets from the set stored there.
 */
#include "reconnector.h"

#include "bluetooth_system.h"

#include "core/favorites.h"

namespace calmport {

QCoro::Task<QList<FixOutcome>> Reconnector::restore(BluetoothSystem &bluetooth, QSet<QString> addresses, QString context, bool logFailures)
{
    if (addresses.isEmpty())
        co_return QList<FixOutcome>{};
    QList<FixOutcome> outcomes;
    // Held in a named local, so the task lives in this coroutine's frame for the whole wait.
    QCoro::Task<QList<BluetoothSystem::Reconnect>> restoring = bluetooth.restore(addresses);
    const QList<BluetoothSystem::Reconnect> results = co_await restoring;
    for (const auto &result : results) {
        // Without `logFailures` a failed attempt leaves no outcome, so the list may be shorter
        // than the results.
        if (result.ok)
            outcomes.append(FixOutcome::fixed(result.name + QStringLiteral(" reconnected ") + context));
        else if (logFailures)
            outcomes.append(FixOutcome::failed(result.name + QStringLiteral(" did not reconnect ") + context));
    }
    co_return outcomes;
}

void WakeReconnector::snapshot()
{
    m_connectedBeforeSleep = m_bluetooth.connectedAddresses();
}

QSet<QString> WakeReconnector::targets() const
{
    // The favourites are read at this moment, not at the snapshot; a device in both sets appears
    // once.
    return m_connectedBeforeSleep | m_favorites.addresses();
}

QCoro::Task<QList<FixOutcome>> WakeReconnector::restore()
{
    const QString context = QStringLiteral("after wake");
    QCoro::Task<QList<FixOutcome>> restoring = Reconnector::restore(m_bluetooth, targets(), context, true);
    co_return co_await restoring;
}

} // namespace calmport
