#pragma once

#include <QCoroTask>
#include <QEventLoop>
#include <QTest>
#include <QTimer>

#include <functional>

namespace calmport::test {

// Runs the event loop until `task` has finished (or fails the test after `timeoutMs`).
template<typename T>
bool finish(QCoro::Task<T> &task, int timeoutMs = 5000)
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
    QObject::connect(sender, signal, &loop, [&] {
        if (condition())
            loop.quit();
    });
    deadline.start(timeoutMs);
    loop.exec();
    return condition();
}

// Runs `task` to its end on the event loop and gives its result; a default value when it
// does not end within `timeoutMs`.
template<typename T>
T resultOf(QCoro::Task<T> &&task, int timeoutMs = 5000)
{
    if (!finish(task, timeoutMs))
        return T{};
    return QCoro::waitFor(task);
}

} // namespace calmport::test
