#pragma once

#include <QDateTime>
#include <QObject>

#include <QCoroTask>

#include <chrono>
#include <functional>
#include <memory>

namespace calmport {

// The one source of time. Everything that waits, pauses or ticks goes through a Clock so
// tests can run the settle delay, the cooldown or the 10-second waits without waiting.
class Clock
{
public:
    virtual ~Clock() = default;

    // Wall-clock time now.
    virtual QDateTime now() const = 0;

    // Suspends the awaiting coroutine on its own thread's event loop. Never blocks.
    virtual QCoro::Task<> sleep(std::chrono::nanoseconds duration) = 0;

    // Calls `tick` on the calling thread every `interval`, first after one interval, until
    // the returned handle is destroyed.
    virtual std::unique_ptr<QObject> repeat(std::chrono::milliseconds interval, std::function<void()> tick) = 0;

    // The real clock.
    static Clock &system();
};

} // namespace calmport
