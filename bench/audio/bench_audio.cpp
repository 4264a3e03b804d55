// Cost of the audio reads behind one detection pass, and of listing every device, against the
// real sound server: time per pass and requests sent to the server (each one a round trip).
// Run it inside the sound sandbox with the simulated devices of tests/audio/sim.sh.
#include "audio/audio_system.h"
#include "audio/pulse_hal.h"
#include "rules/mic_codec_rule.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QProcess>

#include <algorithm>
#include <cstdio>
#include <functional>
#include <thread>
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
    const auto output = audio.defaultOutput();
    if (output)
        audio.sampleRate(*output);
    if (const auto input = audio.defaultInput())
        audio.isRunning(*input);
}

struct Figures
{
    double medianUs = 0;
    double p90Us = 0;
    double p99Us = 0;
    double requestsPerRun = 0;
};

Figures measure(PulseHal &hal, const std::function<void()> &run)
{
    std::vector<double> times;
    times.reserve(rounds);
    const quint64 requestsBefore = hal.requestsSent();
    for (int i = 0; i < rounds; ++i) {
        QElapsedTimer timer;
        timer.start();
        run();
        times.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    const quint64 requests = hal.requestsSent() - requestsBefore;
    std::sort(times.begin(), times.end());
    return {times[times.size() / 2], times[times.size() * 9 / 10], times[times.size() * 99 / 100], double(requests) / rounds};
}

// Waits for the device count, then for the server's events to die down (the layer sends a
// request for each), so that the figures are of reading alone.
bool waitForDevices(const AudioSystem &audio, const PulseHal &hal, int count)
{
    int quiet = 0;
    quint64 requests = hal.requestsSent();
    for (int i = 0; i < 1000 && quiet < 20; ++i) {
        std::this_thread::sleep_for(10ms);
        const bool settled = audio.allDevices().size() == count && hal.requestsSent() == requests;
        quiet = settled ? quiet + 1 : 0;
        requests = hal.requestsSent();
    }
    return quiet >= 20;
}

AudioDevice byServerName(const AudioSystem &audio, const QString &name)
{
    for (const AudioDevice &device : audio.allDevices()) {
        if (device.uid == name || device.uid.startsWith(name + QLatin1Char('/')))
            return device;
    }
    return {};
}

void report(const AudioSystem &audio, PulseHal &hal)
{
    const MicCodecRule micRule(const_cast<AudioSystem &>(audio));
    const Figures pass = measure(hal, [&] {
        micRule.detect();
        lowQualityReads(audio);
    });
    const Figures listing = measure(hal, [&] { audio.allDevices(); });
    std::printf("%7d | %7.1f %7.1f %7.1f %8.2f | %7.1f %7.1f %7.1f %8.2f\n", int(audio.allDevices().size()), pass.medianUs, pass.p90Us, pass.p99Us,
                pass.requestsPerRun, listing.medianUs, listing.p90Us, listing.p99Us, listing.requestsPerRun);
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    PulseHal hal;
    if (!hal.waitUntilReady(10s)) {
        std::fprintf(stderr, "no sound server\n");
        return 1;
    }
    AudioSystem audio(hal);
    if (!waitForDevices(audio, hal, 6)) {
        std::fprintf(stderr, "expected the 6 simulated devices, found %d\n", int(audio.allDevices().size()));
        return 1;
    }
    // The longest detection path: Bluetooth headset both ways, so every check reads on.
    if (!audio.setDefaultOutput(byServerName(audio, QStringLiteral("bt_headset")))
        || !audio.setDefaultInput(byServerName(audio, QStringLiteral("bt_headset_mic")))) {
        std::fprintf(stderr, "could not choose the headset\n");
        return 1;
    }

    std::printf("server: %s\n", qPrintable(pactl({QStringLiteral("info")}).section(QLatin1Char('\n'), 8, 8)));
    std::printf("%d runs each; times in microseconds; requests = round trips to the server per run\n", rounds);
    std::printf("devices | pass: median   p90     p99 requests | list: median  p90     p99 requests\n");
    report(audio, hal);

    QStringList modules;
    for (int i = 0; i < 34; ++i) {
        const QString properties = i % 2 ? QStringLiteral("device.description='Extra %1' device.bus=usb").arg(i)
                                         : QStringLiteral("device.description='Extra %1' device.bus=bluetooth device.string=00:11:22:33:44:%2").arg(i).arg(i, 2, 10, QLatin1Char('0'));
        modules.append(pactl({QStringLiteral("load-module"), QStringLiteral("module-null-sink"), QStringLiteral("sink_name=extra_%1").arg(i),
                              QStringLiteral("sink_properties=\"%1\"").arg(properties)}));
    }
    const bool grown = waitForDevices(audio, hal, 40);
    if (grown)
        report(audio, hal);
    else
        std::fprintf(stderr, "expected 40 devices, found %d\n", int(audio.allDevices().size()));

    // For comparison: one default-output change, which waits for the server's answer.
    const AudioDevice speakers = byServerName(audio, QStringLiteral("builtin_speakers"));
    const AudioDevice headset = byServerName(audio, QStringLiteral("bt_headset"));
    int flip = 0;
    const quint64 before = hal.requestsSent();
    std::vector<double> writes;
    for (int i = 0; i < 200; ++i) {
        QElapsedTimer timer;
        timer.start();
        audio.setDefaultOutput(++flip % 2 ? speakers : headset);
        writes.push_back(double(timer.nsecsElapsed()) / 1000.0);
    }
    std::sort(writes.begin(), writes.end());
    std::printf("default output change: median %.1f us, p99 %.1f us (%llu requests for 200 changes, the layer's own refreshes included)\n",
                writes[writes.size() / 2], writes[writes.size() * 99 / 100], static_cast<unsigned long long>(hal.requestsSent() - before));

    for (const QString &module : std::as_const(modules))
        pactl({QStringLiteral("unload-module"), module});
    pactl({QStringLiteral("set-default-sink"), QStringLiteral("builtin_speakers")});
    pactl({QStringLiteral("set-default-source"), QStringLiteral("builtin_mic")});
    return grown ? 0 : 1;
}
