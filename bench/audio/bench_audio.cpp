// Cost of the audio reads behind one detection pass, and of listing every device, against the
// real sound server: time per pass and requests sent to the server (each one a round trip).
// Run it inside the sound sandbox with the simulated devices of tests/audio/sim.sh.
#include "audio/audio_system.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "bluetooth/headsets.h"
#include "core/clock.h"
#include "core/settings.h"
#include "rules/mic_codec_rule.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QElapsedTimer>
#include <QProcess>

#include <QCoroTask>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <vector>

using namespace calmport;
using namespace std::chrono_literals;

namespace {

constexpr int rounds = 2000;

QString pactl(const QStringList &arguments)
{
    QProcess process;
    process.start(QStringLiteral("pactl"), arguments);
    process.waitForFinished(10000);
    return process.exitCode() == 0 ? QString::fromUtf8(process.readAllStandardOutput()).trimmed() : QString();
}

// The reads of the low-quality check: default output, its rate, default input, whether it runs.
void lowQualityReads(const AudioSystem &audio)
{
    const auto output = audio.defaultSink();
    if (output)
        audio.sampleRate(*output);
    if (const auto input = audio.defaultSource())
        audio.isRunning(*input);
}

struct Figures
{
    double medianUs = 0;
    double p90Us = 0;
    double p99Us = 0;
    double requestsPerRun = 0;
};

Figures measure(const PulseSoundServer &server, const std::function<void()> &run)
{
    std::vector<double> times;
    times.reserve(rounds);
    const quint64 requestsBefore = server.requestsSent();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    const quint64 requests = server.requestsSent() - requestsBefore;
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10], times[times.size() * 99 / 100], double(requests) / rounds};
}

// Runs the event loop for `duration`: the server's reports are applied on this thread.
void processEventsFor(std::chrono::milliseconds duration)
{
    const QDeadlineTimer until(duration);
    while (!until.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, int(std::max<qint64>(1, until.remainingTime())));
}

// Waits for the device count, then for the server's events to die down (each one is read
// afresh), so that the figures are of reading alone.
bool waitForDevices(const AudioSystem &audio, const PulseSoundServer &server, int count)
{
    int quiet = 0;
    quint64 requests = server.requestsSent();
    for (int i = 0; i < 1000 && quiet < 20; ++i) {
        processEventsFor(10ms);
        const bool settled = server.isReady() && audio.allDevices().size() == count && server.requestsSent() == requests;
        quiet = settled ? quiet + 1 : 0;
        requests = server.requestsSent();
    }
    return quiet >= 20;
}

// Runs a write to its end on the event loop.
bool written(QCoro::Task<bool> &&write)
{
    while (!write.isReady())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return QCoro::waitFor(write);
}

AudioDevice output(const AudioSystem &audio, const QString &name)
{
    return audio.device(DeviceKind::Sink, name).value_or(AudioDevice{});
}

void report(const AudioSystem &audio, const PulseSoundServer &server)
{
    // The rule reads BlueZ's mirror as well, as in the program (empty without BlueZ).
    BluezBackend bluez;
    BluetoothSystem bluetooth(bluez, Clock::system());
    Settings settings;
    Headsets headsets(const_cast<AudioSystem &>(audio), bluetooth, Clock::system(), settings);
    const MicCodecRule micRule(const_cast<AudioSystem &>(audio), headsets, Clock::system());
    const Figures pass = measure(server, [&] {
        micRule.detect();
        lowQualityReads(audio);
    });
    const Figures listing = measure(server, [&] { audio.allDevices(); });
    std::printf("%7d | %7.1f %7.1f %7.1f %8.2f | %7.1f %7.1f %7.1f %8.2f\n", int(audio.allDevices().size()), pass.medianUs, pass.p90Us, pass.p99Us,
                pass.requestsPerRun, listing.medianUs, listing.p90Us, listing.p99Us, listing.requestsPerRun);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PulseSoundServer server;
    AudioSystem audio(server);
    if (!waitForDevices(audio, server, 6)) {
        std::fprintf(stderr, "expected the 6 simulated devices, found %d\n", int(audio.allDevices().size()));
        return 1;
    }
    // The longest detection path: Bluetooth headset both ways, so every check reads on.
    if (!written(audio.setDefaultSink(output(audio, QStringLiteral("bt_headset")), {}))
        || !written(audio.setDefaultSource(audio.device(DeviceKind::Source, QStringLiteral("bt_headset_mic")).value_or(AudioDevice{}), {}))) {
        std::fprintf(stderr, "could not choose the headset\n");
        return 1;
    }
    waitForDevices(audio, server, 6);

    std::printf("server: %s\n", qPrintable(pactl({QStringLiteral("info")}).section(QLatin1Char('\n'), 8, 8)));
    std::printf("%d runs each; times in microseconds; requests = round trips to the server per run\n", rounds);
    std::printf("devices | pass: median   p90     p99 requests | list: median  p90     p99 requests\n");
    report(audio, server);

    QStringList modules;
    for (int i = 0; i < 34; ++i) {
        const QString properties = i % 2 ? QStringLiteral("device.description='Extra %1' device.bus=usb").arg(i)
                                         : QStringLiteral("device.description='Extra %1' device.bus=bluetooth device.string=00:11:22:33:44:%2").arg(i).arg(i, 2, 10, QLatin1Char('0'));
        modules.append(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=extra_%1").arg(i),
                              QStringLiteral("sink_properties=\"%1\"").arg(properties)}));
    }
    const bool grown = waitForDevices(audio, server, 40);
    if (grown)
        report(audio, server);
    else
        std::fprintf(stderr, "expected 40 devices, found %d\n", int(audio.allDevices().size()));

    // For comparison: one default-output change, from the request to the server's answer.
    const AudioDevice speakers = output(audio, QStringLiteral("builtin_speakers"));
    const AudioDevice headset = output(audio, QStringLiteral("bt_headset"));
    int flip = 0;
    const quint64 before = server.requestsSent();
    std::vector<double> writes;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        written(audio.setDefaultSink(++flip % 2 ? speakers : headset, {}));
        writes.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(writes.begin(), writes.end());
    std::printf("default output change: median %.1f us, p99 %.1f us (%llu requests for 200 changes, the reports' own refreshes included)\n",
                writes[writes.size() / 2], writes[writes.size() * 99 / 100], static_cast<unsigned long long>(server.requestsSent() - before));

    for (const QString &module : std::as_const(modules))
        pactl({QStringLiteral("unload-module"), module});
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("builtin_speakers")});
    pactl({QStringLiteral("set-default-source"), QStringLiteral("builtin_mic")});
    return grown ? 0 : 1;
}
