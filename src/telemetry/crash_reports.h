#pragma once

#include <QString>

namespace calmport::CrashReports {

// Every report's file name starts with this; the crash check counts such files.
inline const QString nameStem = QStringLiteral("Calmport");

// $XDG_STATE_HOME/calmport/crash-reports (~/.local/state when the variable is unset).
QString defaultFolder();

// From now on a fatal signal (SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL) writes a small
// report "Calmport-<time>.crash" into `folder` (made now if needed), then the process dies
// of that signal as it would have. Call once, early, on the main thread.
void installHandler(const QString &folder, const QString &version);

} // namespace calmport::CrashReports
