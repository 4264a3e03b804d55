/*
 * Gives the program its real time source: one shared clock that reads UTC, suspends coroutines and
 * hands out repeating timers.
 */
#include "clock.h"

#include <QTimer>

#include <QCoroTimer>

namespace calmport {
namespace {

class SystemClock final : public Clock
{
public:
    QDateTime now() const override { return QDateTime::currentDateTimeUtc(); }

    QCoro::Task<> sleep(std::chrono::nanoseconds duration) override
    {
        // The cast drops fractions: 1'500'000 ns sleeps 1 ms, and anything under 1'000'000 ns
        // becomes 0.
        co_await QCoro::sleepFor(std::chrono::duration_cast<std::chrono::milliseconds>(duration));
    }

    std::unique_ptr<QObject> repeat(std::chrono::milliseconds interval, std::function<void()> tick) override
    {
        auto timer = std::make_unique<QTimer>();
        timer->setInterval(interval);
        timer->setTimerType(Qt::VeryCoarseTimer);
        // The returned object owns the ticking: destroying it ends the calls.
        QObject::connect(timer.get(), &QTimer::timeout, timer.get(), std::move(tick));
        timer->start();
        return timer;
    }
};

} // namespace

Clock &Clock::system()
{
    static SystemClock clock;
    return clock;
}

} // namespace calmport
