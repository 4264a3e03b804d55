// The crackling fix on the real sound server's Bluetooth support, with built-in speakers beside
// the headset: PulseAudio, then PipeWire. A stream plays to the headset all along; the speakers
// never play it unmuted, and the headset ends as it began.
#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "audio/pulse_sound_server.h"
#include "core/clock.h"
#include "core/settings.h"
#include "rules/reselect_output_rule.h"

#include <QProcess>
#include <QTest>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
const QString speakers = QStringLiteral("builtin_speakers");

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
        QVERIFY(rig.waitFor([](const auto &state) { return state.connected && state.a2dpUp(); }));
        QVERIFY(watch.waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), names.a2dpSink)) >= 44100; }));
        QVERIFY(pactl({QStringLiteral("set-default-sink"), names.a2dpSink}));
        QVERIFY(watch.waitFor([&] { return defaultName(QStringLiteral("sink")) == names.a2dpSink; }));

        QProcess playing; // follows the default
        playing.setStandardInputFile(QStringLiteral("/dev/zero"));
        playing.start(QStringLiteral("pacat"), {QStringLiteral("--playback"), QStringLiteral("--latency-msec=50")});
        QVERIFY(playing.waitForStarted());
        QVERIFY(watch.waitFor([&] { return serverState(QStringLiteral("sinks"), names.a2dpSink) == QStringLiteral("RUNNING"); }));
        const QString profile = listed(QStringLiteral("cards"), names.card).value(u"active_profile").toString();
        const int rate = rateOf(listed(QStringLiteral("sinks"), names.a2dpSink));

        PulseSoundServer server;
        QVERIFY(QTest::qWaitFor([&] { return server.isReady(); }, 20000));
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
        auto task = rule.fix();
        QVERIFY(finish(task, 20000));
        QCOMPARE(QCoro::waitFor(task).message(), QStringLiteral("OK - output re-selected: Test Headset"));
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
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::ReselectOutputStackTest)
#include "test_reselect_output_stack.moc"
