#pragma once

#include "support/test_support.h"

#include "engine/rule.h"

#include <QThread>

namespace calmport::test {

// One fix as the engine runs it: started here, awaited, resumed here.
struct RuleRun
{
    FixOutcome outcome;
    QThread *resumedOn = nullptr;

    static QCoro::Task<> fix(const Rule &rule, RuleRun &run)
    {
        run.outcome = co_await rule.fix();
        run.resumedOn = QThread::currentThread();
    }

    // Runs the rule's fix to the end on the event loop, the clock moving on whenever it waits.
    bool run(const Rule &rule, ManualClock &clock)
    {
        ScopedTask task = fix(rule, *this);
        return finish(task, clock);
    }
};

} // namespace calmport::test
