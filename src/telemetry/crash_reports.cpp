#include "crash_reports.h"

#include <QDir>
#include <QFile>

#include <atomic>
#include <csignal>
#include <cstring>
#include <ctime>
#include <dlfcn.h>
#include <execinfo.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace calmport::CrashReports {
namespace {

// Everything the handler needs is prepared at install time: inside it only
// async-signal-safe calls (open, write, futimens, close, clock_gettime, sigaction, raise) are made.
constexpr int fatalSignals[] = {SIGSEGV, SIGABRT, SIGBUS, SIGFPE, SIGILL};
constexpr int keptReports = 20;
constexpr size_t alternateStackSize = 64 * 1024;
char reportPrefix[4096];     // "<folder>/Calmport-"
char reportHeader[512];      // "Calmport <version> crash report\n"
std::atomic<bool> installed{false};
std::atomic<pid_t> reportingThread{0}; // the thread writing the one report, once one crashed
alignas(16) char alternateStack[alternateStackSize];

// Each thread's own signal stack, so a stack overflow on any thread still gets a report.
class ThreadSignalStack
{
public:
    ThreadSignalStack()
    {
        void *memory = ::mmap(nullptr, alternateStackSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
        if (memory == MAP_FAILED)
            return;
        stack_t stack{};
        stack.ss_sp = memory;
        stack.ss_size = alternateStackSize;
        if (::sigaltstack(&stack, nullptr) == 0)
            m_memory = memory;
        else
            ::munmap(memory, alternateStackSize);
    }
    ~ThreadSignalStack()
    {
        if (!m_memory)
            return;
        stack_t off{};
        off.ss_flags = SS_DISABLE;
        ::sigaltstack(&off, nullptr);
        ::munmap(m_memory, alternateStackSize);
    }
    ThreadSignalStack(const ThreadSignalStack &) = delete;
    ThreadSignalStack &operator=(const ThreadSignalStack &) = delete;

private:
    void *m_memory = nullptr;
};

struct ThreadStart
{
    void *(*routine)(void *);
    void *argument;
};

void *startWithSignalStack(void *start)
{
    const ThreadStart begin = *static_cast<ThreadStart *>(start);
    delete static_cast<ThreadStart *>(start);
    thread_local ThreadSignalStack stack;
    return begin.routine(begin.argument);
}

// A small fixed-size text builder that never allocates.
struct Text
{
    char data[4352];
    size_t size = 0;

    void add(const char *text)
    {
        while (*text && size + 1 < sizeof data)
            data[size++] = *text++;
        data[size] = '\0';
    }
    void addNumber(long long value, int width = 0)
    {
        char digits[24];
        int count = 0;
        unsigned long long rest = value < 0 ? 0ULL - static_cast<unsigned long long>(value) : static_cast<unsigned long long>(value);
        do {
            digits[count++] = char('0' + rest % 10);
            rest /= 10;
        } while (rest);
        char number[32];
        int length = 0;
        if (value < 0)
            number[length++] = '-';
        for (int pad = count; pad < width; ++pad)
            number[length++] = '0';
        while (count)
            number[length++] = digits[--count];
        number[length] = '\0';
        add(number);
    }
};

// Civil date in UTC from seconds since 1970, by arithmetic only.
struct Moment
{
    long long year;
    int month, day, hour, minute, second;
};

Moment utc(long long seconds)
{
    long long days = seconds / 86400;
    long long rest = seconds % 86400;
    if (rest < 0) {
        rest += 86400;
        --days;
    }
    days += 719468;
    const long long era = (days >= 0 ? days : days - 146096) / 146097;
    const long long dayOfEra = days - era * 146097;
    const long long yearOfEra = (dayOfEra - dayOfEra / 1460 + dayOfEra / 36524 - dayOfEra / 146096) / 365;
    const long long dayOfYear = dayOfEra - (365 * yearOfEra + yearOfEra / 4 - yearOfEra / 100);
    const long long monthIndex = (5 * dayOfYear + 2) / 153;
    const int day = int(dayOfYear - (153 * monthIndex + 2) / 5 + 1);
    const int month = int(monthIndex < 10 ? monthIndex + 3 : monthIndex - 9);
    return {yearOfEra + era * 400 + (month <= 2 ? 1 : 0), month, day, int(rest / 3600), int(rest / 60 % 60), int(rest % 60)};
}

const char *signalName(int signal)
{
    switch (signal) {
    case SIGSEGV: return "SIGSEGV";
    case SIGABRT: return "SIGABRT";
    case SIGBUS: return "SIGBUS";
    case SIGFPE: return "SIGFPE";
    case SIGILL: return "SIGILL";
    default: return "signal";
    }
}

void writeAll(int fd, const char *data, size_t size)
{
    while (size > 0) {
        const ssize_t put = ::write(fd, data, size);
        if (put <= 0)
            return;
        data += put;
        size -= size_t(put);
    }
}

int createReport(const Moment &at)
{
    Text path;
    path.add(reportPrefix);
    path.addNumber(at.year, 4);
    path.add("-");
    path.addNumber(at.month, 2);
    path.add("-");
    path.addNumber(at.day, 2);
    path.add("-");
    path.addNumber(at.hour, 2);
    path.addNumber(at.minute, 2);
    path.addNumber(at.second, 2);
    const size_t stem = path.size;
    path.add(".crash");
    int fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    if (fd < 0) {
        // Another crash in the same second: tell them apart by process.
        path.size = stem;
        path.add("-");
        path.addNumber(::getpid());
        path.add(".crash");
        fd = ::open(path.data, O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0600);
    }
    return fd;
}

void onFatalSignal(int signal)
{
    const auto self = pid_t(::syscall(SYS_gettid));
    pid_t expected = 0;
    if (!reportingThread.compare_exchange_strong(expected, self) && expected != self) {
        // Another thread is writing the report: it ends the process once it is complete.
        for (;;)
            ::pause();
    }
    if (expected == 0) {
        struct timespec now{};
        ::clock_gettime(CLOCK_REALTIME, &now);
        // Up to the millisecond, the finest step of the crash check's mark: a crash after a
        // check is always later than its mark.
        if (now.tv_nsec % 1'000'000 != 0)
            now.tv_nsec += 1'000'000 - now.tv_nsec % 1'000'000;
        if (now.tv_nsec >= 1'000'000'000) {
            now.tv_nsec -= 1'000'000'000;
            ++now.tv_sec;
        }
        const Moment at = utc(now.tv_sec);
        const int fd = createReport(at);
        if (fd >= 0) {
            Text text;
            text.add(reportHeader);
            text.add("signal: ");
            text.addNumber(signal);
            text.add(" (");
            text.add(signalName(signal));
            text.add(")\ntime: ");
            text.addNumber(at.year, 4);
            text.add("-");
            text.addNumber(at.month, 2);
            text.add("-");
            text.addNumber(at.day, 2);
            text.add("T");
            text.addNumber(at.hour, 2);
            text.add(":");
            text.addNumber(at.minute, 2);
            text.add(":");
            text.addNumber(at.second, 2);
            text.add(".");
            text.addNumber(now.tv_nsec / 1'000'000, 3);
            text.add("Z\nbacktrace:\n");
            writeAll(fd, text.data, text.size);
            void *frames[64];
            const int count = ::backtrace(frames, 64);
            ::backtrace_symbols_fd(frames, count, fd);
            writeAll(fd, "end\n", 4);
            // Dated by the wall clock: the file system stamps files by its coarser clock, up to
            // a tick behind, which can put a crash just after a check at or before its mark.
            const struct timespec dates[2] = {now, now};
            ::futimens(fd, dates);
            ::close(fd);
        }
    }
    // Die of the same signal, as without the handler.
    struct sigaction standard{};
    standard.sa_handler = SIG_DFL;
    sigemptyset(&standard.sa_mask);
    ::sigaction(signal, &standard, nullptr);
    ::raise(signal);
}

void copyInto(char *target, size_t capacity, const QByteArray &text)
{
    const size_t length = qMin(size_t(text.size()), capacity - 1);
    std::memcpy(target, text.constData(), length);
    target[length] = '\0';
}

// Leaves room for this run's report next to the newest earlier ones.
void pruneReports(const QString &folder)
{
    const QFileInfoList reports = QDir(folder).entryInfoList({nameStem + QStringLiteral("-*.crash")}, QDir::Files, QDir::Time);
    for (qsizetype i = keptReports - 1; i < reports.size(); ++i)
        QFile::remove(reports[i].filePath());
}

} // namespace

QString defaultFolder()
{
    QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (state.isEmpty() || !QDir::isAbsolutePath(state))
        state = QDir::homePath() + QStringLiteral("/.local/state");
    return state + QStringLiteral("/calmport/crash-reports");
}

void installHandler(const QString &folder, const QString &version)
{
    QDir().mkpath(folder);
    pruneReports(folder);
    copyInto(reportPrefix, sizeof reportPrefix, QFile::encodeName(QDir(folder).absolutePath() + u'/' + nameStem + u'-'));
    copyInto(reportHeader, sizeof reportHeader, (QStringLiteral("Calmport ") + version + QStringLiteral(" crash report\n")).toUtf8());

    // backtrace() loads its unwinder on first use; do that now, not inside the handler.
    void *frame[1];
    ::backtrace(frame, 1);

    // Its own stack, so a stack overflow can still be reported.
    stack_t stack{};
    stack.ss_sp = alternateStack;
    stack.ss_size = sizeof alternateStack;
    ::sigaltstack(&stack, nullptr);

    struct sigaction action{};
    action.sa_handler = onFatalSignal;
    action.sa_flags = SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (const int signal : fatalSignals)
        ::sigaction(signal, &action, nullptr);
    installed = true;
}

} // namespace calmport::CrashReports

// Every thread the process starts from now on (Qt's, the sound server client's, the D-Bus
// library's) gets its own signal stack first. The program's definition comes before the C
// library's, so the libraries' calls arrive here too.
extern "C" int pthread_create(pthread_t *__restrict thread, const pthread_attr_t *__restrict attributes, void *(*routine)(void *),
                              void *__restrict argument) noexcept
{
    using Create = int (*)(pthread_t *, const pthread_attr_t *, void *(*)(void *), void *);
    static const auto create = reinterpret_cast<Create>(::dlsym(RTLD_NEXT, "pthread_create"));
    if (!calmport::CrashReports::installed)
        return create(thread, attributes, routine, argument);
    auto *start = new calmport::CrashReports::ThreadStart{routine, argument};
    const int result = create(thread, attributes, calmport::CrashReports::startWithSignalStack, start);
    if (result != 0)
        delete start;
    return result;
}
