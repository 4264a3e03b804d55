#pragma once

#include <QtGlobal>

#include <QCoroTask>

#include <chrono>
#include <functional>

namespace calmport {

class BluetoothChanges;
class Clock;

// Resolves true as soon as `reached` holds: now, or after one of the announced changes.
// Resolves with a last look at `reached` once `timeout` has passed on the clock. Holds no
// thread and resumes the caller from its own event loop.
// Timeouts and pauses are given in seconds.
inline std::chrono::milliseconds fromSeconds(double seconds)
{
    return std::chrono::milliseconds(qint64(seconds * 1000));
}

QCoro::Task<bool> waitForState(BluetoothChanges &changes, Clock &clock, std::chrono::milliseconds timeout, std::function<bool()> reached);

} // namespace calmport
