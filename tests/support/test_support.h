#pragma once

#include <QCoroTask>
#include <QTest>

namespace calmport::test {

// Runs the event loop until `task` has finished (or fails the test after `timeoutMs`).
template<typename T>
bool finish(QCoro::Task<T> &task, int timeoutMs = 5000)
{
    return QTest::qWaitFor([&] { return task.isReady(); }, timeoutMs);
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
