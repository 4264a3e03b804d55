// The crackling fix on the real sound server's Bluetooth support, with built-in speakers beside
// the headset: PulseAudio, then PipeWire. A stream plays to the headset all along; the speakers
// never play it unmuted, and the headset ends as it began, also when Calmport quits in the
// middle (put back at the next start) or the headset goes away in the pause.
#include "rule_run.h"

#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/manual_clock.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "audio/pulse_sound_server.h"
#include "core/clock.h"
#include "core/settings.h"
#include "rules/output_traces.h"
#include "rules/reselect_output_rule.h"

#include <QProcess>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>

#include <memory>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
const QString speakers = QStringLiteral("builtin_speakers");

// The default sink configured in PipeWire's "default" metadata, which WirePlumber remembers
// (it keeps every configured one in a list it falls back on); empty when there is none.
QString configuredDefaultSink()
{
    QProcess tool;
    tool.start(QStringLiteral("pw-metadata"), {QStringLiteral("-n"), QStringLiteral("default"), QStringLiteral("0"),
                                               QStringLiteral("default.configured.audio.sink")});
    if (!tool.waitForFinished(10000))
        return {};
    const auto match = QRegularExpression(QStringLiteral("value:'\\{ *\"name\": *\"([^\"]+)\"")).match(QString::fromUtf8(tool.readAllStandardOutput()));
    return match.hasMatch() ? match.captured(1) : QString();
}

bool speakersMuted()
{
    return listed(QStringLiteral("sinks"), speakers).value(u"mute").toBool(false);
}

// The headset's A2DP sink is the default and a stream that follows the default plays to it.
bool headsetPlays(const HeadsetNames &names, PactlWatch &watch, BluetoothAudioRig &rig, QProcess &playing)
{
    if (!rig.waitFor([](const auto &state) { return state.connected && state.a2dpUp(); })
        || !watch.waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), names.a2dpSink)) >= 44100; })
        || !pactl({QStringLiteral("set-default-sink"), names.a2dpSink})
        || !watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == names.a2dpSink; }))
        return false;
    playing.setStandardInputFile(QStringLiteral("/dev/zero"));
    playing.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--latency-msec=50")});
    return playing.waitForStarted()
        && watch.waitFor([&] { return serverState(QStringLiteral("sinks"), names.a2dpSink) == QStringLiteral("RUNNING"); });
}

// A Calmport of its own: a connection to the server, the settings in `settingsFile` and the
// fix on a manual clock.
struct Calmport
{
    explicit Calmport(const QString &settingsFile) : settings(settingsFile) {}
    bool ready() { return QTest::qWaitFor([&] { return server.isReady(); }, calmport::test::eventBoundMs); }

    // Shared, so that a test of a quit can end the pause it left its fix in.
    std::shared_ptr<ManualClock> sharedClock = std::make_shared<ManualClock>();
    PulseSoundServer server;
    AudioSystem audio{server};
    ManualClock &clock = *sharedClock;
    Settings settings;
    ReselectOutputRule rule{audio, clock, settings};
};

// The headset playing by default, and a settings file in a folder of the test's own.
struct Scene
{
    HeadsetNames names = HeadsetNames::of(headset);
    PactlWatch watch;
    BluetoothAudioRig rig{headset};
    QProcess playing;
    QTemporaryDir dir;
    QString settingsFile = dir.filePath(QStringLiteral("settings.json"));

    ~Scene()
    {
        playing.kill();
        playing.waitForFinished();
    }
    bool plays() { return headsetPlays(names, watch, rig, playing); }
    // The fix of `calmport`, once started, is in its pause: the speakers muted and the default,
    // while the headset stays the configured default on PipeWire.
    bool pausedIn(Calmport &calmport)
    {
        return QTest::qWaitFor([&] { return calmport.clock.pendingSleeps() == 1; }, calmport::test::eventBoundMs)
            && watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == speakers && speakersMuted(); })
            && (!onPipeWire() || configuredDefaultSink() == names.a2dpSink);
    }
};

} // namespace

class ReselectOutputStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void headsetIsReopenedWithoutASoundFromTheSpeakers()
    {
        const HeadsetNames names = HeadsetNames::of(headset);
        PactlWatch watch;
        BluetoothAudioRig rig(headset);
        QProcess playing; // follows the default
        QVERIFY(headsetPlays(names, watch, rig, playing));
        const QString profile = listed(QStringLiteral("cards"), names.card).value(u"active_profile").toString();
        const int rate = rateOf(listed(QStringLiteral("sinks"), names.a2dpSink));

        PulseSoundServer server;
        QVERIFY(QTest::qWaitFor([&] { return server.isReady(); }, calmport::test::eventBoundMs));
        AudioSystem audio(server);
        const auto builtIn = audio.device(DeviceKind::Sink, speakers);
        QVERIFY(builtIn);
        QVERIFY(!audio.isMuted(*builtIn).value_or(true));
        int heard = 0;  // reports of the speakers playing unmuted
        int passed = 0; // ... playing muted: the stream did go through them
        QObject::connect(&server, &SoundServer::deviceUpdated, &server, [&] {
            if (audio.isRunning(*builtIn))
                ++(audio.isMuted(*builtIn).value_or(false) ? passed : heard);
        });

        Settings settings;
        ReselectOutputRule rule(audio, Clock::system(), settings);
        calmport::test::ScopedTask task = rule.fix();
        QVERIFY(finish(task, calmport::test::eventBoundMs));
        QCOMPARE(QCoro::waitFor(*task).message(), QStringLiteral("OK - output re-selected: Test Headset"));
        QCOMPARE(heard, 0);
        QVERIFY(passed > 0);

        QCOMPARE(defaultName(QStringLiteral("sink")), names.a2dpSink);
        QVERIFY(watch.waitFor([&] { return serverState(QStringLiteral("sinks"), names.a2dpSink) == QStringLiteral("RUNNING"); }));
        QCOMPARE(listed(QStringLiteral("cards"), names.card).value(u"active_profile").toString(), profile);
        QCOMPARE(rateOf(listed(QStringLiteral("sinks"), names.a2dpSink)), rate);
        QCOMPARE(listed(QStringLiteral("sinks"), speakers).value(u"mute").toBool(true), false);
        playing.kill();
        playing.waitForFinished();
    }

    // Calmport quits in the pause, the speakers muted and the default on them (pipewire-pulse
    // saves the mute): the next start puts both back.
    void quitInThePauseIsPutBackAtTheNextStart()
    {
        Scene scene;
        QVERIFY(scene.plays());
        std::shared_ptr<ManualClock> clock;
        {
            auto first = std::make_unique<Calmport>(scene.settingsFile);
            QVERIFY(first->ready());
            clock = first->sharedClock;
            auto task = first->rule.fix(); // left unfinished on purpose
            QVERIFY(scene.pausedIn(*first));
            // Quit: the fix is not resumed while Calmport runs.
        }
        // Its pause ends with everything gone: it touches nothing and ends.
        clock->drain();
        QCOMPARE(clock->pendingSleeps(), 0);
        QVERIFY(scene.watch.waitFor([&] { return calmportClients().isEmpty(); }));
        QCOMPARE(defaultName(QStringLiteral("sink")), speakers);
        QVERIFY(speakersMuted());

        Calmport next(scene.settingsFile);
        QVERIFY(next.ready());
        QVERIFY(scene.watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == scene.names.a2dpSink && !speakersMuted(); }));
        QVERIFY(QTest::qWaitFor([&] { return !Settings(scene.settingsFile).dictionary(OutputTraces::settingsKey); }, calmport::test::eventBoundMs));
        QVERIFY(scene.watch.waitFor([&] { return serverState(QStringLiteral("sinks"), scene.names.a2dpSink) == QStringLiteral("RUNNING"); }));
    }

    // The headset goes away in the pause: the speakers are unmuted and stay the server's
    // default; when the headset is back, so is the default.
    void headsetGoneInThePauseGetsTheDefaultBackOnItsReturn()
    {
        Scene scene;
        QVERIFY(scene.plays());
        Calmport calmport(scene.settingsFile);
        QVERIFY(calmport.ready());
        calmport::test::ScopedTask task = calmport.rule.fix();
        QVERIFY(scene.pausedIn(calmport));
        QVERIFY(scene.rig.disconnect());
        QVERIFY(QTest::qWaitFor([&] { return !calmport.server.device(DeviceKind::Sink, scene.names.a2dpSink); }, calmport::test::eventBoundMs));
        calmport.clock.advance(ReselectOutputRule::pause);
        QVERIFY(finish(task, calmport::test::eventBoundMs));
        QCOMPARE(QCoro::waitFor(*task).message(), QStringLiteral("Failed - could not switch back to Test Headset"));
        QVERIFY(scene.watch.waitFor([&] { return !speakersMuted(); }));
        // PulseAudio has one default, the speakers now; WirePlumber falls back by its own rules,
        // the headset still its configured default.
        if (onPipeWire())
            QCOMPARE(configuredDefaultSink(), scene.names.a2dpSink);
        else
            QCOMPARE(defaultName(QStringLiteral("sink")), speakers);

        QVERIFY(scene.rig.connect());
        QVERIFY(scene.rig.waitFor([](const auto &state) { return state.connected && state.a2dpUp(); }));
        QVERIFY(scene.watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == scene.names.a2dpSink; }));
        QVERIFY(QTest::qWaitFor([&] { return !calmport.settings.dictionary(OutputTraces::settingsKey); }, calmport::test::eventBoundMs));
        QVERIFY(!speakersMuted());
    }

    // WirePlumber remembers every configured default and falls back on the latest one there:
    // the user chose a USB DAC before the headset, and once the headset goes after a fix, the
    // sound goes to the DAC, not to the speakers the fix passed through.
    void laterDisconnectFallsBackToTheUsersEarlierChoice()
    {
        if (!onPipeWire())
            QSKIP("PulseAudio remembers no earlier defaults");
        TemporarySink dac(QStringLiteral("usb_dac"), QStringLiteral("device.bus=usb device.description='USB DAC'"));
        QVERIFY(dac.loaded());
        QVERIFY(pactl({QStringLiteral("set-default-sink"), QStringLiteral("usb_dac")}));
        Scene scene;
        QVERIFY(scene.watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == QStringLiteral("usb_dac"); }));
        QVERIFY(scene.plays());
        Calmport calmport(scene.settingsFile);
        QVERIFY(calmport.ready());
        RuleRun run;
        QVERIFY(run.run(calmport.rule, calmport.clock));
        QCOMPARE(run.outcome.message(), QStringLiteral("OK - output re-selected: Test Headset"));

        QVERIFY(scene.rig.disconnect());
        QVERIFY(scene.watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == QStringLiteral("usb_dac"); }));
        QVERIFY(scene.rig.connect());
        QVERIFY(scene.watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == scene.names.a2dpSink; }));
    }
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::ReselectOutputStackTest)
#include "test_reselect_output_stack.moc"
