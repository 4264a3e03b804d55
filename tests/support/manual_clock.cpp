/*
 * Keeps simulated time as a count of nanoseconds and runs whatever falls due when a test moves it.
 * Sleeping coroutines wait in a map ordered by deadline, repeating timers in a map ordered by
 * creation. advance() takes them out one at a time through takeNextDue(), which sets the time to
 * each one's due moment before it runs. The mutex guards this state but is never held while a
 * coroutine or tick runs, so those may call back into the clock.
 */
#include "manual_clock.h"

#include <QTimeZone>

#include <limits>

namespace calmport::test {

// Held by shared pointer, so a tick can delete its own handle: the Due in advance() keeps the
// timer alive until the tick returns.
struct ManualClock::Timer
{
    qint64 next;
    qint64 interval;
    std::function<void()> tick;
};

struct ManualClock::SleepAwaiter
{
    ManualClock *clock;
    qint64 deadline;

    bool await_ready() const { return false; }
    void await_suspend(std::coroutine_handle<> handle)
    {
        QMutexLocker lock(&clock->m_mutex);
        // The sequence number makes keys unique and wakes sleepers with the same deadline in the
        // order they went to sleep.
        clock->m_sleepers.emplace(std::make_pair(deadline, clock->m_sequence++), handle);
    }
    void await_resume() const {}
};

namespace {
// Ends a repeating timer by running the given callback when the handle is deleted.
class TimerHandle final : public QObject
{
public:
    explicit TimerHandle(std::function<void()> onDestroy) : m_onDestroy(std::move(onDestroy)) {}
    ~TimerHandle() override { m_onDestroy(); }

private:
    std::function<void()> m_onDestroy;
};
} // namespace

ManualClock::ManualClock(QDateTime start)
    : m_nowNs(start.toMSecsSinceEpoch() * 1'000'000)
{
}

ManualClock::~ManualClock() = default;

QDateTime ManualClock::defaultStart()
{
    return QDateTime(QDate(2026, 3, 14), QTime(9, 26, 53), QTimeZone::utc());
}

QDateTime ManualClock::now() const
{
    QMutexLocker lock(&m_mutex);
    // Anything below a millisecond is cut off here but kept in m_nowNs, so small advances still
    // add up.
    return QDateTime::fromMSecsSinceEpoch(m_nowNs / 1'000'000, QTimeZone::utc());
}

QCoro::Task<> ManualClock::sleep(std::chrono::nanoseconds duration)
{
    qint64 deadline;
    {
        QMutexLocker lock(&m_mutex);
        deadline = m_nowNs + duration.count();
    }
    // Even a zero sleep suspends until the next advance(), like a real timer.
    co_await SleepAwaiter{this, deadline};
}

std::unique_ptr<QObject> ManualClock::repeat(std::chrono::milliseconds interval, std::function<void()> tick)
{
    QMutexLocker lock(&m_mutex);
    const qint64 step = std::chrono::nanoseconds(interval).count();
    const quint64 key = m_sequence++;
    // The first tick comes one full interval from now, not at once.
    m_timers.emplace(key, std::make_shared<Timer>(Timer{m_nowNs + step, step, std::move(tick)}));
    // A handle may be deleted later than the clock.
    return std::make_unique<TimerHandle>([this, key, alive = std::weak_ptr<void>(m_alive)] {
        if (alive.expired())
            return;
        QMutexLocker lock(&m_mutex);
        m_timers.erase(key);
    });
}

bool ManualClock::takeNextDue(qint64 limit, Due &due)
{
    QMutexLocker lock(&m_mutex);
    // A time one past the limit stands for nothing found, since whatever is due lies at or before
    // the limit.
    due = Due{limit + 1, {}, {}};
    auto sleeper = m_sleepers.begin();
    if (sleeper != m_sleepers.end() && sleeper->first.first <= limit)
        due = Due{sleeper->first.first, sleeper->second, {}};
    for (auto &[key, timer] : m_timers) {
        // The comparison is strict, so at equal times a sleeper goes before a timer and an older
        // timer before a newer one.
        if (timer->next <= limit && timer->next < due.at)
            due = Due{timer->next, {}, timer};
    }
    if (due.at > limit)
        return false;
    // A deadline already in the past, as a negative sleep gives, must not turn the clock back.
    m_nowNs = std::max(m_nowNs, due.at);
    // The entry is removed or moved on before it runs, so it cannot be found due twice. With an
    // interval of 100 and an advance of 250, a timer ticks at 100 and 200, is next due at 300, and
    // the clock ends at 250.
    if (due.sleeper)
        m_sleepers.erase(sleeper);
    else
        due.timer->next += due.timer->interval;
    return true;
}

void ManualClock::advance(std::chrono::nanoseconds duration)
{
    qint64 target;
    {
        QMutexLocker lock(&m_mutex);
        target = m_nowNs + duration.count();
    }
    Due due;
    // Each round searches again, so a sleep begun by a resumed coroutine still fires in this call
    // if it ends by the target.
    while (takeNextDue(target, due)) {
        if (due.sleeper)
            due.sleeper.resume();
        else
            due.timer->tick();
    }
    QMutexLocker lock(&m_mutex);
    // A callback may itself have advanced the clock beyond this target.
    m_nowNs = std::max(m_nowNs, target);
}

bool ManualClock::advanceToNext()
{
    qint64 next = std::numeric_limits<qint64>::max();
    {
        QMutexLocker lock(&m_mutex);
        if (!m_sleepers.empty())
            next = m_sleepers.begin()->first.first;
        for (const auto &[key, timer] : m_timers)
            next = std::min(next, timer->next);
        if (next == std::numeric_limits<qint64>::max())
            return false;
        next = std::max<qint64>(next - m_nowNs, 0);
    }
    // Everything due at that same moment fires, not just the first entry found.
    advance(std::chrono::nanoseconds(next));
    return true;
}

void ManualClock::drain()
{
    // The limit of 1000 rounds ends the loop even if a coroutine goes back to sleep each time it
    // wakes. Timers that fall due on the way tick as well.
    for (int round = 0; round < 1000 && pendingSleeps() > 0; ++round) {
        qint64 next;
        {
            QMutexLocker lock(&m_mutex);
            next = m_sleepers.begin()->first.first - m_nowNs;
        }
        advance(std::chrono::nanoseconds(std::max<qint64>(next, 0)));
    }
}

int ManualClock::pendingSleeps() const
{
    QMutexLocker lock(&m_mutex);
    return int(m_sleepers.size());
}

} // namespace calmport::test
