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

} // namespace calmport::test
