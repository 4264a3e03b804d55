#pragma once

#include <QCoroTask>

namespace calmport {

// Marks a task its caller leaves to run: it has run up to its first wait already and goes on
// from the event loop to its end, then frees itself. What it uses after a wait must be its
// own (values, a QPointer it checks), as the caller may be gone by then.
inline void detach(QCoro::Task<> task)
{
    Q_UNUSED(task)
}

} // namespace calmport
