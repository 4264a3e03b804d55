/*
 * Runs the engine's fix and works out what it did by comparing the history log before and after.
 * The problems are read before the run, since the final wording depends on whether there was
 * something to fix. Both pointers are guarded, so a destroyed object reads as null.
 */
#include "fix_now_report.h"

#include "core/history_log.h"
#include "engine/engine.h"

#include <QStringList>

#include <algorithm>

namespace calmport {

QCoro::Task<QString> fixNowReport(QPointer<Engine> engine, QPointer<HistoryLog> history)
{
    if (!engine || !history)
        co_return QStringLiteral("Calmport is still starting; try again in a moment.");
    if (engine->isFixing())
        co_return QStringLiteral("Calmport is already running a fix; nothing else was started.");
    engine->refresh();
    // As Fix now decides: a detected problem whose fix is offered.
    const QStringList issues = engine->issues();
    const bool detected = std::any_of(issues.cbegin(), issues.cend(), [&](const QString &id) {
        const auto rule = engine->rule(id);
        return rule && rule->whyNotFixable().isEmpty();
    });
    const QList<LogEntry> before = history->log();
    QCoro::Task<> fixing = engine->fixNow(QStringLiteral("for --fix-now"));
    co_await fixing;
    // The history may have been destroyed during the wait.
    if (!history)
        co_return QStringLiteral("Calmport quit before the fix ended.");
    // The lines written since, oldest first.
    QStringList written;
    for (const LogEntry &entry : history->log()) {
        // The log runs newest first, so the walk ends at what was newest before: with entries 7, 6
        // before and 9, 8, 7, 6 after, the result is 8, 9.
        if (!before.isEmpty() && entry.id == before.constFirst().id)
            break;
        written.prepend(entry.text);
    }
    if (written.isEmpty())
        co_return detected ? QStringLiteral("The problem Calmport detected was gone before it was fixed; nothing was changed.")
                           : QStringLiteral("Nothing was detected, and the sound output could not be re-selected now.");
    if (!detected)
        co_return QStringLiteral("Nothing was detected, so the sound output was re-selected: ") + written.join(QStringLiteral("; "));
    co_return QStringLiteral("Fixed what was detected: ") + written.join(QStringLiteral("; "));
}

} // namespace calmport
