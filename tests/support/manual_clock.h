#pragma once

#include "core/clock.h"

#include <QMutex>

#include <coroutine>
#include <map>
#include <memory>

namespace calmport::test {

// A clock that only moves when told. Coroutine sleeps and repeating timers fire, in time
// order, during advance() on the calling thread.
class ManualClock final : public Clock
{
public:
    explicit ManualClock(QDateTime start = defaultStart());
    ~ManualClock() override;

    static QDateTime defaultStart();

    QDateTime now() const override;
    QCoro::Task<> sleep(std::chrono::nanoseconds duration) override;
    std::unique_ptr<QObject> repeat(std::chrono::milliseconds interval, std::function<void()> tick) override;

    // Moves time on, waking every sleeper and timer that falls due, in order.
    void advance(std::chrono::nanoseconds duration);
    // Moves time on to the earliest sleeper or timer and fires it; false when none is pending.
    bool advanceToNext();
    // Wakes every pending sleeper (timers stay), so nothing outlives the test.
    void drain();

    int pendingSleeps() const;

private:
    struct SleepAwaiter;
    struct Timer;
    struct Due
    {
        qint64 at;
        std::coroutine_handle<> sleeper; // or
        std::shared_ptr<Timer> timer;
    };
    bool takeNextDue(qint64 limit, Due &due);

    mutable QMutex m_mutex;
    qint64 m_nowNs;
    quint64 m_sequence = 0;
    std::map<std::pair<qint64, quint64>, std::coroutine_handle<>> m_sleepers;
    std::map<quint64, std::shared_ptr<Timer>> m_timers;
    std::shared_ptr<void> m_alive = std::make_shared<int>(0);
};

} // namespace calmport::test
