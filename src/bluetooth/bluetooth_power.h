#pragma once

#include "core/lifetime.h"

#include <QCoroTask>

#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>

namespace calmport {

class Clock;
class PowerBackend;

// Switches the Bluetooth controllers off and on. The backend only asks for a change; the
// change itself is awaited on the backend's announcements, with every deadline and pause on
// the clock. Nothing here holds a thread. A controller is named as the backend names it; an
// empty name stands for the first one.
class BluetoothPower
{
public:
    enum class RestartResult {
        Restarted, // went off and came back on
        StuckOn,   // did not go off in time; nothing else was done
        StuckOff,  // went off but did not come back on in time
    };

    static constexpr std::chrono::seconds phaseTimeout{10}; // for each phase of a restart

    BluetoothPower(PowerBackend &backend, Clock &clock) : m_backend(backend), m_clock(clock) {}

    bool isOn(const QString &controller = {}) const;
    bool serviceRuns() const;
    // Asks for the state, then waits up to `timeout` for it; true when it was reached.
    QCoro::Task<bool> set(bool on, std::chrono::milliseconds timeout = std::chrono::seconds{10}, QString controller = {}) const;
    // Off (waiting for it), a pause, on again (waiting for it).
    QCoro::Task<RestartResult> restart(std::chrono::milliseconds pause = std::chrono::seconds{2}, QString controller = {}) const;
    // The controllers that are on and carry one of these devices; failing that, those that are
    // on; failing that, the first one; none without any. A controller switched off is left off
    // while another is on.
    QStringList controllersFor(const QSet<QString> &addresses) const;
    // The short name of a controller ("hci1").
    static QString nameOf(const QString &controller);

private:
    PowerBackend &m_backend;
    Clock &m_clock;
    Lifetime m_lifetime; // BlueZ's answer or a timer may come after this is gone
};

} // namespace calmport
