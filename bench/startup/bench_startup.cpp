// Start-up time and memory of tray programs, side by side. Run inside a sandbox with an X
// server and a tray host (see run.sh):
//   bench_startup [--rounds N] NAME=PROGRAM [NAME=PROGRAM ...]
// Each round starts every program once, in turn, so a change of load on the machine weighs on
// all. A start is timed from just before exec to the tray host reparenting a window of that
// process (the XEmbed dock), heard as a ReparentNotify on the root window: no polling. Pss and
// Pss_Anon are read from /proc/PID/smaps_rollup 5 s after the icon, and the threads by name from
// /proc/PID/task/*/comm at the same moment. The first program is the reference for the ratios.
// A first, unmeasured start of each warms the caches.
#include <xcb/xcb.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

extern char **environ;

namespace {

using Clock = std::chrono::steady_clock;
constexpr auto iconPatience = std::chrono::seconds(60);
constexpr auto settle = std::chrono::seconds(5);

struct Program
{
    std::string name;
    std::string path;
    std::vector<double> startMs, pssKb, anonKb, threads;
    // The names of the threads at the last measured start, in the order they were started.
    std::vector<std::string> threadNames;
};

class X
{
public:
    X()
    {
        m_connection = xcb_connect(nullptr, nullptr);
        if (xcb_connection_has_error(m_connection)) {
            std::fprintf(stderr, "bench_startup: no X server\n");
            std::exit(2);
        }
        m_root = xcb_setup_roots_iterator(xcb_get_setup(m_connection)).data->root;
        const uint32_t mask = XCB_EVENT_MASK_SUBSTRUCTURE_NOTIFY;
        xcb_change_window_attributes(m_connection, m_root, XCB_CW_EVENT_MASK, &mask);
        m_pidAtom = atom("_NET_WM_PID");
        xcb_flush(m_connection);
    }
    ~X() { xcb_disconnect(m_connection); }

    // Waits for a window of `pid` to be reparented away from the root; false when the process
    // ends first or the patience runs out.
    bool waitForDock(pid_t pid)
    {
        const auto deadline = Clock::now() + iconPatience;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const bool docked = (event->response_type & 0x7f) == XCB_REPARENT_NOTIFY && isDock(reinterpret_cast<xcb_reparent_notify_event_t *>(event), pid);
                std::free(event);
                if (docked)
                    return true;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return false;
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, 100); // the timeout only looks at the process now and then
        }
        return false;
    }

private:
    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    bool isDock(const xcb_reparent_notify_event_t *event, pid_t pid)
    {
        if (event->parent == m_root)
            return false;
        auto cookie = xcb_get_property(m_connection, 0, event->window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1);
        xcb_get_property_reply_t *reply = xcb_get_property_reply(m_connection, cookie, nullptr);
        bool ours = false;
        if (reply && xcb_get_property_value_length(reply) == 4)
            ours = *static_cast<uint32_t *>(xcb_get_property_value(reply)) == uint32_t(pid);
        std::free(reply);
        return ours;
    }

    xcb_connection_t *m_connection = nullptr;
    xcb_window_t m_root = 0;
    xcb_atom_t m_pidAtom = XCB_ATOM_NONE;
};

std::optional<long> rollup(pid_t pid, const std::string &key)
{
    std::ifstream file("/proc/" + std::to_string(pid) + "/smaps_rollup");
    std::string line;
    while (std::getline(file, line)) {
        if (line.rfind(key + ":", 0) == 0)
            return std::stol(line.substr(key.size() + 1));
    }
    return std::nullopt;
}

std::vector<std::string> threadNames(pid_t pid)
{
    std::map<long, std::string> byId;
    std::error_code error;
    for (const auto &task : std::filesystem::directory_iterator("/proc/" + std::to_string(pid) + "/task", error)) {
        std::ifstream comm(task.path() / "comm");
        std::string name;
        std::getline(comm, name);
        byId.emplace(std::stol(task.path().filename().string()), name);
    }
    std::vector<std::string> names;
    for (auto &[id, name] : byId)
        names.push_back(std::move(name));
    return names;
}

void stop(pid_t pid)
{
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
}

// One start: the time to the icon in ms, and when `measure`, the memory 5 s later.
bool runOnce(X &x, Program &program, bool measure)
{
    char *argv[] = {program.path.data(), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    if (::posix_spawn(&pid, program.path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", program.path.c_str());
        return false;
    }
    if (!x.waitForDock(pid)) {
        std::fprintf(stderr, "bench_startup: no tray icon from %s\n", program.name.c_str());
        stop(pid);
        return false;
    }
    const double ms = std::chrono::duration<double, std::milli>(Clock::now() - start).count();
    if (measure) {
        std::this_thread::sleep_for(settle);
        program.startMs.push_back(ms);
        program.pssKb.push_back(double(rollup(pid, "Pss").value_or(0)));
        program.anonKb.push_back(double(rollup(pid, "Pss_Anon").value_or(0)));
        program.threadNames = threadNames(pid);
        program.threads.push_back(double(program.threadNames.size()));
    }
    stop(pid);
    return true;
}

double median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    const size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::string loadAverage()
{
    std::ifstream file("/proc/loadavg");
    std::string one, five, fifteen;
    file >> one >> five >> fifteen;
    return one + " " + five + " " + fifteen;
}

} // namespace

int main(int argc, char *argv[])
{
    int rounds = 7;
    std::vector<Program> programs;
    for (int i = 1; i < argc; ++i) {
        const std::string argument = argv[i];
        if (argument == "--rounds" && i + 1 < argc) {
            rounds = std::atoi(argv[++i]);
            continue;
        }
        const auto equals = argument.find('=');
        if (equals == std::string::npos) {
            std::fprintf(stderr, "usage: bench_startup [--rounds N] NAME=PROGRAM [NAME=PROGRAM ...]\n");
            return 2;
        }
        programs.push_back(Program{argument.substr(0, equals), argument.substr(equals + 1), {}, {}, {}, {}, {}});
    }
    if (programs.empty() || rounds < 1) {
        std::fprintf(stderr, "usage: bench_startup [--rounds N] NAME=PROGRAM [NAME=PROGRAM ...]\n");
        return 2;
    }

    X x;
    const std::string loadBefore = loadAverage();
    for (Program &program : programs) {
        if (!runOnce(x, program, false))
            return 1;
    }
    for (int round = 0; round < rounds; ++round) {
        for (Program &program : programs) {
            if (!runOnce(x, program, true))
                return 1;
        }
    }

    std::printf("%d interleaved rounds; load average before %s, after %s\n", rounds, loadBefore.c_str(), loadAverage().c_str());
    std::printf("%-16s %22s %8s %10s %14s %8s\n", "program", "icon after ms (range)", "ratio", "Pss MB", "Pss_Anon MB", "threads");
    const double reference = median(programs.front().startMs);
    for (const Program &program : programs) {
        const auto [low, high] = std::minmax_element(program.startMs.cbegin(), program.startMs.cend());
        std::ostringstream range;
        range.precision(0);
        range << std::fixed << median(program.startMs) << " (" << *low << "-" << *high << ")";
        std::printf("%-16s %22s %7.2fx %10.1f %14.2f %8.0f\n", program.name.c_str(), range.str().c_str(), median(program.startMs) / reference,
                    median(program.pssKb) / 1024, median(program.anonKb) / 1024, median(program.threads));
    }
    for (const Program &program : programs) {
        std::string names;
        for (const std::string &name : program.threadNames)
            names += (names.empty() ? "" : ", ") + name;
        std::printf("threads of %s: %s\n", program.name.c_str(), names.c_str());
    }
    return 0;
}
