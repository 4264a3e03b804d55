// Installs the crash handler, then dies of the signal named on the command line.
//   crash_child <folder> SIGSEGV|SIGABRT|SIGBUS|SIGFPE|SIGILL
#include "telemetry/crash_reports.h"

#include <QString>

#include <csignal>
#include <cstdlib>
#include <cstring>
#include <sys/resource.h>

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    // No core file in the build tree.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    calmport::CrashReports::installHandler(QString::fromLocal8Bit(argv[1]), QStringLiteral("1.4"));
    const char *name = argv[2];
    if (std::strcmp(name, "SIGABRT") == 0)
        std::abort();
    const int signal = std::strcmp(name, "SIGSEGV") == 0 ? SIGSEGV
        : std::strcmp(name, "SIGBUS") == 0               ? SIGBUS
        : std::strcmp(name, "SIGFPE") == 0               ? SIGFPE
        : std::strcmp(name, "SIGILL") == 0               ? SIGILL
                                                         : 0;
    if (signal == 0)
        return 2;
    std::raise(signal);
    return 3; // not reached
}
