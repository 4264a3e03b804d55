#pragma once

#include <QCoroTask>

#include <QPointer>
#include <QString>

namespace calmport {

class Engine;
class HistoryLog;

// Runs Fix now and says in one line what it did: the history lines it wrote, or that nothing
// was detected and the sound output was re-selected.
QCoro::Task<QString> fixNowReport(QPointer<Engine> engine, QPointer<HistoryLog> history);

} // namespace calmport
