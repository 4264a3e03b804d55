#pragma once

#include <QCoroTask>

namespace calmport {

class Clock;
class PowerBackend;

// Switches the Bluetooth controller off and on. The backend only asks for a change; the
// change itself is awaited on the backend's announcements, with every deadline and pause on
// the clock. Nothing here holds a thread.
class BluetoothPower
{
public:
    enum class RestartResult {
        Restarted, // went off and came back on
        StuckOn,   // did not go off in time; nothing else was done
        StuckOff,  // went off but did not come back on in time
    };

    static constexpr double phaseTimeout = 10; // seconds, for each phase of a restart

    BluetoothPower(PowerBackend &backend, Clock &clock) : m_backend(backend), m_clock(clock) {}

    bool isOn() const;
    // Asks for the state, then waits up to `timeoutSeconds` for it; true when it was reached.
    QCoro::Task<bool> set(bool on, double timeoutSeconds = 10) const;
    // Off (waiting for it), a pause, on again (waiting for it).
    QCoro::Task<RestartResult> restart(double pauseSeconds = 2) const;

private:
    PowerBackend &m_backend;
    Clock &m_clock;
};

} // namespace calmport
