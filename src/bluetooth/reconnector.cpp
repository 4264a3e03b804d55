#include "reconnector.h"

#include "bluetooth_system.h"

#include "core/favorites.h"

namespace calmport {

QCoro::Task<QStringList> Reconnector::restore(BluetoothSystem &bluetooth, QSet<QString> addresses, QString context, bool logFailures)
{
    if (addresses.isEmpty())
        co_return QStringList{};
    QStringList lines;
    QCoro::Task<QList<BluetoothSystem::Reconnect>> restoring = bluetooth.restore(addresses);
    const QList<BluetoothSystem::Reconnect> results = co_await restoring;
    for (const auto &result : results) {
        if (result.ok)
            lines.append(QStringLiteral("OK - ") + result.name + QStringLiteral(" reconnected ") + context);
        else if (logFailures)
            lines.append(QStringLiteral("Failed - ") + result.name + QStringLiteral(" did not reconnect ") + context);
    }
    co_return lines;
}

void WakeReconnector::snapshot()
{
    m_connectedBeforeSleep = m_bluetooth.connectedAddresses();
}

QSet<QString> WakeReconnector::targets() const
{
    return m_connectedBeforeSleep | m_favorites.addresses();
}

QCoro::Task<QStringList> WakeReconnector::restore()
{
    const QString context = QStringLiteral("after wake");
    QCoro::Task<QStringList> restoring = Reconnector::restore(m_bluetooth, targets(), context, true);
    co_return co_await restoring;
}

} // namespace calmport
