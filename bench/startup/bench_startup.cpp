// Start-up time and memory of tray programs, side by side. Run inside a sandbox with an X
// server and a tray host (see run.sh):
//   bench_startup [--rounds N] NAME=PROGRAM [NAME=PROGRAM ...]
// Each round starts every program once, in turn, so a change of load on the machine weighs on
// all. A start is timed from just before exec to the tray host reparenting a window of that
// process (the XEmbed dock), heard as a ReparentNotify on the root window: no polling. Pss and
// Pss_Anon are read from /proc/PID/smaps_rollup 5 s after the icon, and the threads by name from
// /proc/PID/task/*/comm at the same moment. The first program is the reference for the ratios.
// A first, unmeasured start of each warms the caches. Then the icon is clicked (xdotool), and the
// time to the first window of that process mapped on the root (Calmport's panel, made at its
// first open) is taken; a program that shows none at its first measured click is not clicked
// again.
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
constexpr auto panelPatience = std::chrono::seconds(10);

struct Program
{
    std::string name;
    std::string path;
    std::vector<double> startMs, pssKb, anonKb, threads, panelMs;
    bool opensPanel = true;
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

    // Waits for a window of `pid` to be reparented away from the root, and gives it; nothing
    // when the process ends first or the patience runs out.
    std::optional<xcb_window_t> waitForDock(pid_t pid)
    {
        return waitFor(pid, iconPatience, [this, pid](const xcb_generic_event_t *event) -> std::optional<xcb_window_t> {
            if ((event->response_type & 0x7f) != XCB_REPARENT_NOTIFY)
                return std::nullopt;
            const auto *reparent = reinterpret_cast<const xcb_reparent_notify_event_t *>(event);
            if (reparent->parent == m_root || !isOf(reparent->window, pid))
                return std::nullopt;
            return reparent->window;
        });
    }

    // Waits for a window of `pid` to be mapped on the root.
    bool waitForWindow(pid_t pid)
    {
        return waitFor(pid, panelPatience, [this, pid](const xcb_generic_event_t *event) -> std::optional<xcb_window_t> {
            if ((event->response_type & 0x7f) != XCB_MAP_NOTIFY)
                return std::nullopt;
            const auto *map = reinterpret_cast<const xcb_map_notify_event_t *>(event);
            if (map->event != m_root || !isOf(map->window, pid))
                return std::nullopt;
            return map->window;
        }).has_value();
    }

private:
    template<typename Match>
    std::optional<xcb_window_t> waitFor(pid_t pid, std::chrono::seconds patience, const Match &match)
    {
        const auto deadline = Clock::now() + patience;
        while (Clock::now() < deadline) {
            while (xcb_generic_event_t *event = xcb_poll_for_event(m_connection)) {
                const std::optional<xcb_window_t> found = match(event);
                std::free(event);
                if (found)
                    return found;
            }
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid)
                return std::nullopt;
            pollfd fd{xcb_get_file_descriptor(m_connection), POLLIN, 0};
            ::poll(&fd, 1, 100); // the timeout only looks at the process now and then
        }
        return std::nullopt;
    }

    xcb_atom_t atom(const char *name)
    {
        xcb_intern_atom_reply_t *reply = xcb_intern_atom_reply(m_connection, xcb_intern_atom(m_connection, 0, uint16_t(std::strlen(name)), name), nullptr);
        const xcb_atom_t result = reply ? reply->atom : xcb_atom_t(XCB_ATOM_NONE);
        std::free(reply);
        return result;
    }

    bool isOf(xcb_window_t window, pid_t pid)
    {
        auto cookie = xcb_get_property(m_connection, 0, window, m_pidAtom, XCB_ATOM_CARDINAL, 0, 1);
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

// Runs xdotool with these arguments to its end; false when it cannot run or fails.
bool xdotool(std::vector<std::string> arguments)
{
    arguments.insert(arguments.begin(), "xdotool");
    std::vector<char *> argv;
    for (std::string &argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    if (::posix_spawnp(&pid, "xdotool", nullptr, nullptr, argv.data(), environ) != 0)
        return false;
    int status = 0;
    return ::waitpid(pid, &status, 0) == pid && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

// A click on the icon, and the time in ms until the process maps a window on the root.
std::optional<double> panelAfterClick(X &x, pid_t pid, xcb_window_t icon)
{
    if (!xdotool({"mousemove", "--window", std::to_string(icon), "4", "4"}))
        return std::nullopt;
    const auto click = Clock::now();
    if (!xdotool({"click", "1"}) || !x.waitForWindow(pid))
        return std::nullopt;
    return std::chrono::duration<double, std::milli>(Clock::now() - click).count();
}

// One start: the time to the icon in ms, and when `measure`, the memory and the threads 5 s
// later, then the time to the panel.
bool runOnce(X &x, Program &program, bool measure)
{
    char *argv[] = {program.path.data(), nullptr};
    pid_t pid = 0;
    const auto start = Clock::now();
    if (::posix_spawn(&pid, program.path.c_str(), nullptr, nullptr, argv, environ) != 0) {
        std::fprintf(stderr, "bench_startup: cannot start %s\n", program.path.c_str());
        return false;
    }
    const std::optional<xcb_window_t> icon = x.waitForDock(pid);
    if (!icon) {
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
        if (program.opensPanel) {
            const std::optional<double> panel = panelAfterClick(x, pid, *icon);
            program.opensPanel = panel.has_value();
            if (panel)
                program.panelMs.push_back(*panel);
        }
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
        programs.push_back(Program{argument.substr(0, equals), argument.substr(equals + 1), {}, {}, {}, {}, {}, true, {}});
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
    std::printf("%-16s %22s %8s %10s %14s %8s %16s\n", "program", "icon after ms (range)", "ratio", "Pss MB", "Pss_Anon MB", "threads",
                "panel after ms");
    const double reference = median(programs.front().startMs);
    for (const Program &program : programs) {
        const auto [low, high] = std::minmax_element(program.startMs.cbegin(), program.startMs.cend());
        std::ostringstream range;
        range.precision(0);
        range << std::fixed << median(program.startMs) << " (" << *low << "-" << *high << ")";
        const std::string panel = program.panelMs.empty() ? std::string("-") : std::to_string(long(median(program.panelMs) + 0.5));
        std::printf("%-16s %22s %7.2fx %10.1f %14.2f %8.0f %16s\n", program.name.c_str(), range.str().c_str(), median(program.startMs) / reference,
                    median(program.pssKb) / 1024, median(program.anonKb) / 1024, median(program.threads), panel.c_str());
    }
    for (const Program &program : programs) {
        std::string names;
        for (const std::string &name : program.threadNames)
            names += (names.empty() ? "" : ", ") + name;
        std::printf("threads of %s: %s\n", program.name.c_str(), names.c_str());
    }
    return 0;
}
