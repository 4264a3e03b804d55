// The Bluetooth microphone block over the real sound server (PulseAudio with simulated devices).
#include "engine/engine_fixture.h"

#include "support/fake_bluetooth.h"
#include "support/sound_server.h"

#include "audio/audio_system.h"
#include "audio/microphone_fallback.h"
#include "audio/pulse_sound_server.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "rules/mic_codec_rule.h"
#include "support/event_bound.h"

#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {
// An upper limit for waiting, not a pause: the QTRY macros return as soon as their condition
// holds.
constexpr int settle = calmport::test::eventBoundMs;
// The whole history line as the engine writes it: the rule's title, the result, then the detail
// the rule reports. A change to either text breaks the comparisons below.
const QString micLine = QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone");

} // namespace

// The tests share one running sound server, so a changed default, mute or module outlasts the test
// that made it. init() puts back only the default input; a test that changes more has to undo it
// or run last.
class MicBlockTest : public QObject
{
    Q_OBJECT

    struct MicFixture : EngineFixture
    {
        // Members are made in this order and destroyed in reverse, and the later ones are built on
        // the earlier ones, so keep the order.
        PulseSoundServer server;
        AudioSystem audio{server};
        FakeBluetooth noHeadsets{clock};
        BluetoothSystem bluetooth{noHeadsets, clock};
        Headsets headsets{audio, bluetooth, clock, settings};

        MicFixture()
        {
            // Tests look at devices right after construction, so the connection has to be up
            // before the engine or a candidate lookup uses it.
            QTRY_VERIFY2_WITH_TIMEOUT(server.isReady(), "the sound server does not answer", settle);
        }
        // The base destructor calls stop() again; by then its three pointers are null, so that
        // call has nothing left to destroy.
        ~MicFixture() { stop(); }

        Engine &startOnServer()
        {
            auto d = deps({.audio = &audio});
            // The real microphone rule takes the place of the `mic` double; the other three stay
            // doubles, so a history line about the input comes from real switching.
            d.rules = {std::make_shared<MicCodecRule>(audio, headsets, clock), stuck, reselect, restart};
            engine = std::make_unique<Engine>(std::move(d));
            // deviceDeps() looks up "mic-codec" in the engine's rules and reads through `engine`,
            // so the engine has to exist before this line.
            startDevices(deviceDeps({.audio = &audio, .headsets = &headsets}));
            return *engine;
        }
    };

private Q_SLOTS:
    void init()
    {
        // An earlier test may have left the built-in microphone as the default. The wait below
        // matters too, since a test that began before the server had switched could see the old
        // input.
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("bt_headset_mic")}));
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(QStringLiteral("source")), QStringLiteral("bt_headset_mic"), calmport::test::eventBoundMs);
    }

    void turningTheBlockOnSwitchesAtOnce()
    {
        MicFixture f;
        Engine &engine = f.startOnServer();
        // The block is turned on only once the audio layer knows the headset microphone is the
        // default, so the switch below answers the setting and not a late device report.
        QTRY_VERIFY_WITH_TIMEOUT(f.audio.defaultSource() && f.audio.defaultSource()->isBluetooth(), calmport::test::eventBoundMs);
        f.devices->setBlockBluetoothMic(true);
        // The manual clock is not moved in this test, so the switch cannot be waiting for a delay
        // on it.
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(QStringLiteral("source")), QStringLiteral("builtin_mic"), settle);
        QTRY_COMPARE_WITH_TIMEOUT(f.history->log().value(0).text, micLine, calmport::test::eventBoundMs);
        QCOMPARE(engine.fixCount(), 1);
    }

    // With the block on, a headset mic that becomes the default is switched at the first audio
    // change: before the settle delay has passed, and with "autoFix" off.
    void aHeadsetBecomingTheDefaultIsSwitchedAtTheFirstChange()
    {
        // Undoes init() before the engine starts, so the block is on but has nothing to switch;
        // the empty history below confirms that.
        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("builtin_mic")}));
        MicFixture f;
        f.settings.setBool(QStringLiteral("blockBluetoothMic"), true);
        f.startOnServer();
        QTRY_COMPARE_WITH_TIMEOUT(f.audio.defaultSource().value_or(AudioDevice{}).description, QStringLiteral("Built-in Microphone"), calmport::test::eventBoundMs);
        QVERIFY(f.history->log().isEmpty());

        QVERIFY(pactl({QStringLiteral("set-default-source"), QStringLiteral("bt_headset_mic")}));
        QTRY_COMPARE_WITH_TIMEOUT(f.history->log().value(0).text, micLine, settle);
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(QStringLiteral("source")), QStringLiteral("builtin_mic"), calmport::test::eventBoundMs);
        QVERIFY(f.clock.pendingSleeps() > 0); // the settle delay is still running
    }

    // A built-in microphone that cannot hear is never taken, nor unmuted: the block changes
    // nothing, however often the server reports changes, until the user unmutes it.
    void aMutedBuiltInMicIsNotTaken()
    {
        QVERIFY(pactl({QStringLiteral("set-source-mute"), QStringLiteral("builtin_mic"), QStringLiteral("1")}));
        QCOMPARE(pactl({QStringLiteral("get-source-mute"), QStringLiteral("builtin_mic")}).value_or(QString()).trimmed(), QStringLiteral("Mute: yes"));
        MicFixture f;
        // The fallback still offers a muted microphone, so being muted is a separate question.
        // Waiting here makes sure the audio layer knows of the mute before the engine starts;
        // otherwise the block might act on an outdated state.
        QTRY_VERIFY_WITH_TIMEOUT(MicrophoneFallback(f.audio).candidate() && f.audio.isMuted(*MicrophoneFallback(f.audio).candidate()) == true, calmport::test::eventBoundMs);
        Engine &engine = f.startOnServer();
        QTRY_VERIFY_WITH_TIMEOUT(f.audio.defaultSource() && f.audio.defaultSource()->isBluetooth(), calmport::test::eventBoundMs);
        f.devices->setBlockBluetoothMic(true);
        for (int change = 0; change < 3; ++change) {
            TemporarySink another(QStringLiteral("another"), QStringLiteral("device.description='Another'"));
            QVERIFY(another.loaded());
            // Seeing the new sink in `audio` proves that the server's change has arrived, so the
            // checks after the loop do not pass merely because nothing was heard.
            QTRY_VERIFY_WITH_TIMEOUT(f.audio.device(DeviceKind::Sink, QStringLiteral("another")), settle);
        }
        QTRY_VERIFY_WITH_TIMEOUT(f.clock.pendingSleeps() > 0, settle);
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(engine.fixCount(), 0);
        QCOMPARE(defaultName(QStringLiteral("source")), QStringLiteral("bt_headset_mic"));
        QCOMPARE(pactl({QStringLiteral("get-source-mute"), QStringLiteral("builtin_mic")}).value_or(QString()).trimmed(), QStringLiteral("Mute: yes"));

        // Unmuting is itself the change the block reacts to: no new device or default is needed.
        // It also leaves the microphone unmuted for the next test.
        QVERIFY(pactl({QStringLiteral("set-source-mute"), QStringLiteral("builtin_mic"), QStringLiteral("0")}));
        QTRY_COMPARE_WITH_TIMEOUT(defaultName(QStringLiteral("source")), QStringLiteral("builtin_mic"), settle);
        QTRY_COMPARE_WITH_TIMEOUT(f.history->log().value(0).text, micLine, calmport::test::eventBoundMs);
        // One line in all: the changes made while the microphone was muted left none behind.
        QCOMPARE(f.history->log().size(), 1);
    }

    // Last: it takes the built-in microphone away from the sandbox.
    void withoutABuiltInMicNothingHappens()
    {
        const QString modules = pactl({QStringLiteral("list"), QStringLiteral("short"), QStringLiteral("modules")}).value_or(QString());
        QString module;
        // The short list has one module per line with tabs between the fields, the index first. A
        // line "12", tab, name, tab, arguments with builtin_mic gives "12", which unload-module
        // takes. Without a match `module` stays empty and the check below ends the test.
        for (const QString &line : modules.split(u'\n')) {
            if (line.contains(QStringLiteral("builtin_mic")))
                module = line.section(u'\t', 0, 0);
        }
        QVERIFY(!module.isEmpty());
        QVERIFY(pactl({QStringLiteral("unload-module"), module}));
        MicFixture f;
        // The engine starts only after the audio layer has noticed the loss, so the block never
        // sees a candidate here.
        QTRY_VERIFY_WITH_TIMEOUT(!MicrophoneFallback(f.audio).candidate(), calmport::test::eventBoundMs);
        Engine &engine = f.startOnServer();
        f.devices->setBlockBluetoothMic(true);
        QTRY_VERIFY_WITH_TIMEOUT(f.audio.defaultSource() && f.audio.defaultSource()->isBluetooth(), calmport::test::eventBoundMs);
        TemporarySink another(QStringLiteral("another"), QStringLiteral("device.description='Another'"));
        QVERIFY(another.loaded());
        // The change has reached the engine once its settle delay runs; the block acts before that.
        QTRY_VERIFY_WITH_TIMEOUT(f.clock.pendingSleeps() > 0, settle);
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(engine.fixCount(), 0);
        QCOMPARE(defaultName(QStringLiteral("source")), QStringLiteral("bt_headset_mic"));
    }
};

// Qt Test runs the slots in the order they are declared, which keeps the test that unloads the
// microphone at the end.
QTEST_GUILESS_MAIN(MicBlockTest)
#include "test_mic_block.moc"
