#pragma once

#include "event_bound.h"
#include "manual_clock.h"

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <functional>

#include <optional>

namespace calmport::test {

// Runs the event loop until `task` has finished (or fails the test after `timeoutMs`).
template<typename T>
bool finish(QCoro::Task<T> &task, int timeoutMs = eventBoundMs)
{
    return QTest::qWaitFor([&] { return task.isReady(); }, timeoutMs);
}

// Runs the event loop until `condition` holds, checking it now and each time `sender` emits
// `signal`; false after `timeoutMs` without it.
template<typename Sender, typename Signal>
bool waitOnSignal(const Sender *sender, Signal signal, const std::function<bool()> &condition, int timeoutMs)
{
    if (condition())
        return true;
    QEventLoop loop;
    QTimer deadline;
    deadline.setSingleShot(true);
    QObject::connect(&deadline, &QTimer::timeout, &loop, &QEventLoop::quit);
    // Met once is met: a state that moves on before the loop returns still came.
    bool met = false;
    QObject::connect(sender, signal, &loop, [&] {
        if (!met && condition()) {
            met = true;
            loop.quit();
        }
    });
    deadline.start(timeoutMs);
    loop.exec();
    return met || condition();
}

// The same, moving `clock` on to its next sleeper or timer whenever the event loop has run
// dry: for work whose only waits are on that clock or quick answers.
template<typename T>
bool finish(QCoro::Task<T> &task, ManualClock &clock, int timeoutMs = eventBoundMs)
{
    bool ranDry = false; // the first look comes before the loop has run at all
    return QTest::qWaitFor(
        [&] {
            if (!task.isReady() && ranDry)
                clock.advanceToNext();
            ranDry = true;
            return task.isReady();
        },
        timeoutMs);
}

// A task a test starts and checks on: it is run to its end when the test leaves its scope,
// also when a failed check returns early, so that it never resumes after the fixture it uses
// is gone. Declared after the fixture. It holds the task rather than being one: newer QCoro
// makes Task final.
template<typename T>
class ScopedTask
{
public:
    ScopedTask(QCoro::Task<T> &&task)
        : m_task(std::move(task))
    {
    }
    ScopedTask(ScopedTask &&) = default;
    ~ScopedTask() { finish(m_task); }

    QCoro::Task<T> &operator*() { return m_task; }
    operator QCoro::Task<T> &() { return m_task; }
    bool isReady() const { return m_task.isReady(); }

private:
    QCoro::Task<T> m_task;
};
template<typename T>
ScopedTask(QCoro::Task<T>) -> ScopedTask<T>;

template<typename T>
bool finish(ScopedTask<T> &task, int timeoutMs = eventBoundMs)
{
    return finish(*task, timeoutMs);
}

template<typename T>
bool finish(ScopedTask<T> &task, ManualClock &clock, int timeoutMs = eventBoundMs)
{
    return finish(*task, clock, timeoutMs);
}

template<typename T>
QCoro::Task<> keepResult(QCoro::Task<T> task, std::optional<T> &into)
{
    into = co_await task;
}

// What `task` gives once finish() has run it to its end; nothing when it did not end.
template<typename T>
std::optional<T> resultOf(QCoro::Task<T> task, int timeoutMs = eventBoundMs)
{
    std::optional<T> result;
    auto keeping = keepResult(std::move(task), result);
    finish(keeping, timeoutMs);
    return result;
}

template<typename T>
std::optional<T> resultOf(QCoro::Task<T> task, ManualClock &clock, int timeoutMs = eventBoundMs)
{
    std::optional<T> result;
    auto keeping = keepResult(std::move(task), result);
    finish(keeping, clock, timeoutMs);
    return result;
}

} // namespace calmport::test
