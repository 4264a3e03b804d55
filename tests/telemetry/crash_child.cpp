// Installs the crash handler, then dies the way named on the command line.
//   crash_child <folder> SIGSEGV|SIGABRT|SIGBUS|SIGFPE|SIGILL
//   crash_child <folder> overflow-on-worker   a worker thread overflows its stack
//   crash_child <folder> two-threads          two worker threads crash at the same moment
#include "telemetry/crash_reports.h"

#include <QString>

#include <atomic>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <pthread.h>
#include <sys/resource.h>

namespace {

// Deeper than any stack; volatile so the compiler keeps every frame.
volatile int depthLimit = 1 << 30;

int recurse(int depth)
{
    volatile char frame[1024];
    frame[depth % 1024] = char(depth);
    if (depth >= depthLimit)
        return 0;
    return recurse(depth + 1) + frame[0];
}

void *overflow(void *)
{
    recurse(0);
    return nullptr;
}

std::atomic<int> ready{0};

void *crashTogether(void *)
{
    ++ready;
    while (ready < 2) {
    }
    std::raise(SIGSEGV);
    return nullptr;
}

int runThreads(void *(*body)(void *), int count)
{
    pthread_t threads[2];
    for (int i = 0; i < count; ++i) {
        if (pthread_create(&threads[i], nullptr, body, nullptr) != 0)
            return 4;
    }
    for (int i = 0; i < count; ++i)
        pthread_join(threads[i], nullptr);
    return 3; // not reached
}

} // namespace

int main(int argc, char *argv[])
{
    if (argc != 3)
        return 2;
    // No core file in the build tree.
    const rlimit noCore{0, 0};
    setrlimit(RLIMIT_CORE, &noCore);

    calmport::CrashReports::installHandler(QString::fromLocal8Bit(argv[1]), QStringLiteral("1.4"));
    const char *name = argv[2];
    if (std::strcmp(name, "overflow-on-worker") == 0)
        return runThreads(overflow, 1);
    if (std::strcmp(name, "two-threads") == 0)
        return runThreads(crashTogether, 2);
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
