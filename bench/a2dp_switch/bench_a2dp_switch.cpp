// From the Fix of a headset stuck in its call profile to the default output playing at a high
// rate, on the real sound server's Bluetooth support and the simulated BlueZ: the card-profile
// path the fix takes, the server's own switch inside it, and the reconnect path it falls back
// to. Median of several runs each.
#include "audio/audio_system.h"
#include "audio/a2dp_switch.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "bluetooth/headsets.h"
#include "core/clock.h"
#include "core/settings.h"
#include "core/wait_until.h"
#include "rules/stuck_low_quality_rule.h"
#include "session/session_watcher.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <vector>

using namespace calmport;
using namespace std::chrono_literals;

namespace {

constexpr int runs = 5;
const QString address = QStringLiteral("00:1B:66:AA:BB:CC");
const QString card = QStringLiteral("bluez_card.00_1B_66_AA_BB_CC");

// The bench's login session, always the active one.
struct InFront final : SessionWatcher
{
    bool isActive() const override { return true; }
};

struct Stack
{
    PulseSoundServer server;
    AudioSystem audio{server};
    BluezBackend bluez;
    BluetoothSystem bluetooth{bluez, Clock::system()};
    A2dpSwitch toA2dp{audio, Clock::system()};
    Settings settings;
    Headsets headsets{audio, bluetooth, Clock::system(), settings};
    InFront inFront;
    StuckLowQualityRule rule{audio, bluetooth, headsets, inFront, Clock::system()};

    QCoro::Task<bool> until(std::function<bool()> reached, std::chrono::milliseconds timeout = 30s)
    {
        QCoro::Task<bool> waiting = waitUntil(&server, &SoundServer::changed, Clock::system(), timeout, std::move(reached));
        co_return co_await waiting;
    }

    // The default output is the headset at a high rate.
    bool playsHigh() const
    {
        const auto output = audio.defaultSink();
        const auto rate = output ? audio.sampleRate(*output) : std::nullopt;
        return output && output->bluetoothAddress == address && rate && *rate > A2dpSwitch::lowRateCeiling;
    }

    // What a user does to take a call: the call profile, its sink as the default output.
    QCoro::Task<bool> enterHandsFree()
    {
        const auto found = server.card(card);
        if (!found)
            co_return false;
        QString profile;
        for (const CardProfile &candidate : found->profiles) {
            if (candidate.kind == ProfileKind::HeadsetHandsFree && candidate.available && profile.isEmpty())
                profile = candidate.name;
        }
        QCoro::Task<bool> switching = audio.setCardProfile(*found, profile, {});
        if (!co_await switching)
            co_return false;
        QCoro::Task<bool> low = until([this] {
            for (const SoundDevice &device : server.devices()) {
                if (device.kind == DeviceKind::Sink && device.card == card && device.rate > 0 && device.rate <= A2dpSwitch::lowRateCeiling)
                    return true;
            }
            return false;
        });
        if (!co_await low)
            co_return false;
        for (const SoundDevice &device : server.devices()) {
            if (device.kind == DeviceKind::Sink && device.card == card) {
                QCoro::Task<bool> defaulting = server.setDefaultSink(device.name, {});
                co_return co_await defaulting;
            }
        }
        co_return false;
    }

    // The profile path: the rule's whole fix.
    QCoro::Task<bool> fix()
    {
        QCoro::Task<FixOutcome> fixing = rule.fix();
        const FixOutcome outcome = co_await fixing;
        co_return outcome.isFixed() && playsHigh();
    }

    // The server's own part of it: the switch until the new sink is there.
    QCoro::Task<bool> serverSwitch()
    {
        const auto found = server.card(card);
        const auto profile = found ? A2dpSwitch::bestProfile(*found) : std::nullopt;
        if (!profile)
            co_return false;
        QCoro::Task<bool> switching = audio.setCardProfile(*found, profile->name, {});
        if (!co_await switching)
            co_return false;
        QCoro::Task<bool> up = until([this] { return toA2dp.highRateSink(card).has_value(); });
        co_return co_await up;
    }

    // The fallback: reconnect, then switch whatever profile the headset came back in.
    QCoro::Task<bool> reconnect()
    {
        const auto device = bluetooth.pairedDevice(address);
        if (!device)
            co_return false;
        QCoro::Task<BluezError> reconnecting = bluetooth.reconnect(*device);
        if (co_await reconnecting != BluezError::None)
            co_return false;
        QCoro::Task<bool> back = toA2dp.back(card);
        co_await back;
        QCoro::Task<std::optional<AudioDevice>> switching = toA2dp.apply(card, true);
        co_await switching;
        co_return playsHigh();
    }
};

// Median milliseconds of `runs` timed runs of `path`, each from the call profile; -1 when one failed.
template<typename Path>
double median(Stack &stack, Path path)
{
    std::vector<double> times;
    for (int i = 0; i < runs; ++i) {
        if (!QCoro::waitFor(stack.enterHandsFree()))
            return -1;
        QElapsedTimer timer;
        timer.start();
        const bool ok = QCoro::waitFor(path(stack));
        times.push_back(double(timer.nsecsElapsed()) / 1e6);
        if (!ok)
            return -1;
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    Stack stack;
    if (!QCoro::waitFor(stack.until([&] { return stack.server.isReady() && stack.server.card(card).has_value(); }))) {
        std::fprintf(stderr, "the headset's card did not appear\n");
        return 1;
    }
    QProcess info;
    info.start(QStringLiteral("pactl"), {QStringLiteral("info")});
    info.waitForFinished(10000);
    std::printf("server: %s\n", qPrintable(QString::fromUtf8(info.readAllStandardOutput()).section(QLatin1Char('\n'), 8, 8)));
    std::printf("median of %d runs, from the call profile to the headset as default output at a high rate\n", runs);

    const double server = median(stack, [](Stack &s) { return s.serverSwitch(); });
    const double profile = median(stack, [](Stack &s) { return s.fix(); });
    const double reconnect = median(stack, [](Stack &s) { return s.reconnect(); });
    std::printf("server's own switch: %8.1f ms\n", server);
    std::printf("fix, profile path:   %8.1f ms (%+.1f ms over the server's switch)\n", profile, profile - server);
    std::printf("reconnect path:      %8.1f ms\n", reconnect);
    if (profile > 0 && reconnect > 0)
        std::printf("reconnect / profile: %8.1fx\n", reconnect / profile);
    return server > 0 && profile > 0 && reconnect > 0 ? 0 : 1;
}
