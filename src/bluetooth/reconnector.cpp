#include "reconnector.h"

#include "bluetooth_system.h"

#include "engine/favorites.h"

#include <QtConcurrent/QtConcurrentRun>

#include <QCoroFuture>

namespace calmport {

QCoro::Task<QStringList> Reconnector::restore(BluetoothSystem &bluetooth, QSet<QString> addresses, QString context, bool logFailures)
{
    if (addresses.isEmpty())
        co_return QStringList{};
    BluetoothSystem *system = &bluetooth;
    // Named future: g++ 12 destroys closure temporaries inside a co_await expression twice.
    QFuture<QStringList> work = QtConcurrent::run([system, addresses, context, logFailures] {
        QStringList lines;
        for (const auto &result : system->restore(addresses)) {
            if (result.ok)
                lines.append(QStringLiteral("OK - ") + result.name + QStringLiteral(" reconnected ") + context);
            else if (logFailures)
                lines.append(QStringLiteral("Failed - ") + result.name + QStringLiteral(" did not reconnect ") + context);
        }
        return lines;
    });
    co_return co_await work;
}

void WakeReconnector::snapshot()
{
    m_connectedBeforeSleep = m_bluetooth.connectedAddresses();
}

QCoro::Task<QStringList> WakeReconnector::restore()
{
    const QSet<QString> targets = m_connectedBeforeSleep | m_favorites.addresses();
    const QString context = QStringLiteral("after wake");
    co_return co_await Reconnector::restore(m_bluetooth, targets, context, true);
}

} // namespace calmport
