// A headset left in its call profile, fixed through the engine on the real sound server's
// Bluetooth support and the simulated BlueZ: PulseAudio, then PipeWire. The test does only what
// the user or the headset would (pick a profile, record, drop a stream) and reads the result
// back from the server with pactl.
#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"
#include "support/test_support.h"

#include "rules/mic_codec_rule.h"
#include "rules/stuck_low_quality_rule.h"

#include <QJsonArray>
#include <QTest>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
const QString stuckId = QStringLiteral("stuck-low-quality");
const QString builtInMic = QStringLiteral("builtin_mic");
// A fix may reconnect the headset and wait for the server: the machine is loaded.
constexpr int fixTimeoutMs = 120000;

QString activeProfile(const QString &card)
{
    return listed(QStringLiteral("cards"), card).value(u"active_profile").toString();
}

bool setDefault(const QString &kind, const QString &name)
{
    return pactl({QStringLiteral("set-default-") + kind, name}).has_value();
}

// The source a recording stream reads from, by the server's index; -1 when there is none.
int recordingSource()
{
    const QJsonArray streams = pactlList(QStringLiteral("source-outputs"));
    return streams.isEmpty() ? -1 : streams.first().toObject().value(u"source").toInt(-1);
}

struct StackFixture : StackEngine
{
    // The engine with the two rules under test.
    Engine &startOnStack()
    {
        return StackEngine::startOnStack({std::make_shared<MicCodecRule>(audio, Clock::system()), std::make_shared<StuckLowQualityRule>(audio, bluetooth), reselect, restart});
    }

    // Runs the rule's fix through the engine; the history line it wrote.
    QString fix(const QString &id)
    {
        auto task = engine->fix(engine->rule(id));
        if (!finish(task, fixTimeoutMs))
            return QStringLiteral("fix did not finish");
        return engine->log().value(0).text;
    }
};

} // namespace

class StuckLowQualityStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_names = HeadsetNames::of(headset);
        m_watch = std::make_unique<PactlWatch>();
        m_rig = std::make_unique<BluetoothAudioRig>(headset);
    }

    // Every case starts from the headset connected and playing in high quality.
    void init()
    {
        QVERIFY(m_rig->setA2dpAvailable(true));
        if (!m_rig->state().connected)
            QVERIFY(m_rig->connect());
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.hfpUp(); }));
        if (!m_rig->state().a2dpUp())
            QVERIFY(m_rig->connectProfile(BluetoothAudioRig::a2dpSinkUuid));
        QVERIFY(m_watch->waitFor([&] { return offers(m_names.a2dpProfile); }));
        QVERIFY(setCardProfile(m_names.a2dpProfile));
        QVERIFY(m_watch->waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100; }));
        QVERIFY(setDefault(QStringLiteral("sink"), m_names.a2dpSink));
        QVERIFY(setDefault(QStringLiteral("source"), builtInMic));
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.a2dpSink; }));
    }

    void cleanup()
    {
        if (m_recording) {
            m_recording->kill();
            m_recording->waitForFinished();
            m_recording.reset();
        }
    }

    void callProfileIsSwitchedBack_data()
    {
        QTest::addColumn<bool>("saved"); // the server restores the call profile on reconnection
        QTest::addColumn<bool>("a2dpLost");
        QTest::newRow("call profile picked") << false << false;
        QTest::newRow("call profile saved, then reconnected") << true << false;
        QTest::newRow("A2DP stream lost, call profile kept") << false << true;
    }

    void callProfileIsSwitchedBack()
    {
        QFETCH(bool, saved);
        QFETCH(bool, a2dpLost);
        StackFixture f;
        Engine &engine = f.startOnStack();
        QVERIFY(enterCallProfile());
        if (saved) {
            QVERIFY(m_rig->disconnect());
            QVERIFY(m_rig->waitFor([](const auto &state) { return !state.connected; }));
            QVERIFY(m_watch->waitFor([&] { return listed(QStringLiteral("cards"), m_names.card).isEmpty(); }));
            QVERIFY(m_rig->connect());
            QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp() && state.hfpUp(); }));
            QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("sinks"), m_names.callSink).isEmpty() || !listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty(); }));
            if (onPipeWire()) // WirePlumber brings back the profile it saved
                QVERIFY2(activeProfile(m_names.card).startsWith(m_names.callProfile), qPrintable(activeProfile(m_names.card)));
            QVERIFY(enterCallProfile());
        }
        if (a2dpLost) {
            QVERIFY(m_rig->dropA2dp());
            QVERIFY(m_rig->waitFor([](const auto &state) { return !state.a2dpUp() && state.hfpUp(); }));
            QVERIFY(m_watch->waitFor([&] { return !offers(m_names.a2dpProfile); }));
            QVERIFY(enterCallProfile());
        }
        bool dropped = false; // the headset was disconnected on the way
        const QObject listening;
        connect(m_rig.get(), &BluetoothAudioRig::changed, &listening, [&] { dropped = dropped || !m_rig->state().connected; });

        QVERIFY(f.settlesOn(stuckId, true));
        QCOMPARE(f.fix(stuckId), QStringLiteral("Headphones stuck in low quality: OK - Test Headset switched to high quality"));
        QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
        QCOMPARE(defaultName(QStringLiteral("sink")), m_names.a2dpSink);
        QVERIFY(rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100);
        QVERIFY(!dropped);
        QVERIFY(!engine.issues().contains(stuckId));
    }

    // While something records from the headset's microphone the low rate is a call; the
    // microphone rule takes the recording to the built-in microphone and the card goes back.
    void recordingFromTheHeadsetIsACall()
    {
        QVERIFY(enterCallProfile());
        QVERIFY(setDefault(QStringLiteral("source"), m_names.callSource));
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("source")) == m_names.callSource; }));
        m_recording = std::make_unique<QProcess>();
        m_recording->setStandardOutputFile(QProcess::nullDevice());
        m_recording->start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("--latency-msec=100")}); // follows the default
        QVERIFY(m_recording->waitForStarted());
        QVERIFY(m_watch->waitFor([&] { return serverState(QStringLiteral("sources"), m_names.callSource) == QStringLiteral("RUNNING"); }));

        StackFixture f;
        Engine &engine = f.startOnStack();
        QVERIFY(QTest::qWaitFor([&] { return f.audio.defaultInput() && f.audio.isRunning(*f.audio.defaultInput()); }, 20000));
        QVERIFY(f.settlesOn(QStringLiteral("mic-codec"), true));
        QVERIFY(!engine.issues().contains(stuckId));

        QCOMPARE(f.fix(QStringLiteral("mic-codec")), QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone"));
        QCOMPARE(defaultName(QStringLiteral("source")), builtInMic);
        QVERIFY(m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), builtInMic); }));
        QVERIFY2(activeProfile(m_names.card).startsWith(m_names.a2dpProfile), qPrintable(activeProfile(m_names.card)));
        QCOMPARE(defaultName(QStringLiteral("sink")), m_names.a2dpSink);
        QVERIFY(rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100);
        QCOMPARE(m_recording->state(), QProcess::Running);
    }

    // Last: the headset's A2DP cannot come back, so every path runs and the rate stays low.
    void headsetWithoutA2dpFails()
    {
        StackFixture f;
        Engine &engine = f.startOnStack();
        QVERIFY(m_rig->setA2dpAvailable(false));
        QVERIFY(m_rig->dropA2dp());
        QVERIFY(m_watch->waitFor([&] { return !offers(m_names.a2dpProfile); }));
        QVERIFY(enterCallProfile());

        QVERIFY(f.settlesOn(stuckId, true));
        const QString line = f.fix(stuckId);
        QVERIFY2(line.startsWith(QStringLiteral("Headphones stuck in low quality: Failed - ")), qPrintable(line));
        QCOMPARE(engine.fixCount(), 0);
        QVERIFY(!activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
    }

private:
    bool offers(const QString &profile) const
    {
        const QJsonObject found = listed(QStringLiteral("cards"), m_names.card).value(u"profiles").toObject().value(profile).toObject();
        return !found.isEmpty() && found.value(u"available").toBool();
    }

    bool setCardProfile(const QString &profile) const
    {
        return pactl({QStringLiteral("set-card-profile"), m_names.card, profile}).has_value();
    }

    // What a user does to take a call: the headset's call profile, its sink as the output.
    bool enterCallProfile()
    {
        return setCardProfile(m_names.callProfile)
            && m_watch->waitFor([&] {
                   const int rate = rateOf(listed(QStringLiteral("sinks"), m_names.callSink));
                   return rate > 0 && rate <= 16000;
               })
            && setDefault(QStringLiteral("sink"), m_names.callSink)
            && m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.callSink; });
    }

    HeadsetNames m_names;
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
    std::unique_ptr<QProcess> m_recording;
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::StuckLowQualityStackTest)
#include "test_stuck_low_quality_stack.moc"
