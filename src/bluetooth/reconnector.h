#pragma once

#include <QCoroTask>
#include <QSet>
#include <QString>
#include <QStringList>

namespace calmport {

class BluetoothSystem;
class Favorites;

// Brings devices back and describes the outcome as history lines.
namespace Reconnector {
// Awaits the connection attempts; holds no thread.
QCoro::Task<QStringList> restore(BluetoothSystem &bluetooth, QSet<QString> addresses, QString context, bool logFailures);
}

// What was connected before the last sleep, brought back after wake with the favourites.
class WakeReconnector
{
public:
    WakeReconnector(BluetoothSystem &bluetooth, Favorites &favorites) : m_bluetooth(bluetooth), m_favorites(favorites) {}

    void snapshot();
    // What restore() brings back: the devices connected before the sleep and the favourites.
    QSet<QString> targets() const;
    QCoro::Task<QStringList> restore();

private:
    BluetoothSystem &m_bluetooth;
    Favorites &m_favorites;
    QSet<QString> m_connectedBeforeSleep;
};

} // namespace calmport
