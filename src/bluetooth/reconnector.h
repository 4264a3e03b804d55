#pragma once

#include "core/fix_outcome.h"

#include <QCoroTask>
#include <QList>
#include <QSet>
#include <QString>

namespace calmport {

class BluetoothSystem;
class Favorites;

// Brings devices back; an outcome for each device brought back, and for each that failed where asked.
namespace Reconnector {
// Awaits the connection attempts; holds no thread.
QCoro::Task<QList<FixOutcome>> restore(BluetoothSystem &bluetooth, QSet<QString> addresses, QString context, bool logFailures);
}

// What was connected before the last sleep, brought back after wake with the favourites.
class WakeReconnector
{
public:
    WakeReconnector(BluetoothSystem &bluetooth, Favorites &favorites) : m_bluetooth(bluetooth), m_favorites(favorites) {}

    void snapshot();
    // What restore() brings back: the devices connected before the sleep and the favourites.
    QSet<QString> targets() const;
    QCoro::Task<QList<FixOutcome>> restore();

private:
    BluetoothSystem &m_bluetooth;
    Favorites &m_favorites;
    QSet<QString> m_connectedBeforeSleep;
};

} // namespace calmport
