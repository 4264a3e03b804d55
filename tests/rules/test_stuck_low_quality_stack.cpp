// A headset left in its call profile, fixed through the engine on the real sound server's
// Bluetooth support and the simulated BlueZ: PulseAudio, then PipeWire. The test does only what
// the user or the headset would (pick a profile, record, drop a stream) and reads the result
// back from the server with pactl.
#include "support/bluetooth_audio_rig.h"
#include "support/dbus_mock_process.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"
#include "support/test_support.h"

#include "core/settings_keys.h"
#include "rules/mic_codec_rule.h"
#include "rules/stuck_low_quality_rule.h"
#include "session/logind_session_watcher.h"

#include <QElapsedTimer>
#include <QJsonArray>
#include <QTest>

#include <optional>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
const QString stuckId = QStringLiteral("stuck-low-quality");
const QString builtInMic = QStringLiteral("builtin_mic");
// A second paired headset, with the hands-free role only (tests/rules/CMakeLists.txt).
const QString handsfreeOnly = QStringLiteral("00:1B:66:AA:BB:DD");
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

// The test's own recordings (pacat), leaving out the server's streams: WirePlumber 0.5's
// loopback records from the headset too.
QJsonArray ownRecordings()
{
    QJsonArray own;
    for (const QJsonValue stream : pactlList(QStringLiteral("source-outputs"))) {
        if (stream.toObject().value(u"properties").toObject().value(u"application.process.binary").toString() == u"pacat")
            own.append(stream);
    }
    return own;
}

// The source the first of the test's recordings reads from, by the server's index; -1 when
// there is none.
int recordingSource()
{
    const QJsonArray streams = ownRecordings();
    return streams.isEmpty() ? -1 : streams.first().toObject().value(u"source").toInt(-1);
}

struct StackFixture : StackEngine
{
    std::shared_ptr<StuckLowQualityRule> stuckRule = std::make_shared<StuckLowQualityRule>(audio, bluetooth);

    // The engine with the two rules under test; its own settle delay and cooldown run on the
    // manual clock, the rules wait on the real one.
    Engine &startOnStack(bool autoFix = false)
    {
        settings.setBool(SettingsKeys::autoFix, autoFix);
        return StackEngine::startOnStack({std::make_shared<MicCodecRule>(audio, Clock::system()), stuckRule, reselect, restart});
    }

    // `total` of the engine's time in passes of 10 s: each begins with a change of the server
    // (`nudge`), so the engine evaluates 5 s later and fixes what it fixes automatically.
    bool passTime(std::chrono::seconds total, const std::function<bool()> &nudge)
    {
        for (std::chrono::seconds passed{0}; passed < total; passed += pass) {
            if (!nudge()) {
                qWarning() << "the server did not report the change in time";
                return false;
            }
            clock.advance(Engine::settleDelay);
            if (!QTest::qWaitFor([&] { return !engine->isFixing(); }, fixTimeoutMs)) {
                qWarning() << "a fix did not end in time";
                return false;
            }
            clock.advance(pass - Engine::settleDelay);
        }
        return true;
    }
    static constexpr std::chrono::seconds pass{10};

    // The history, oldest first.
    QStringList history() const
    {
        QStringList lines;
        for (const auto &entry : engine->log())
            lines.prepend(entry.text);
        return lines;
    }

    // What the rules read, for a failure's message, beside what a new client is told.
    QString seen() const
    {
        QStringList streams;
        for (const RecordingStream &stream : server.recordingStreams())
            streams.append(QString::number(stream.index) + QLatin1Char('@') + stream.source);
        const auto output = audio.defaultOutput();
        const auto input = audio.defaultInput();
        const auto card = output ? audio.card(*output) : std::nullopt;
        const QString none = QStringLiteral("none");
        return QStringLiteral("output %1, input %2, card profile %3, call %4, recordings [%5]; a new client is told %6 and %7")
            .arg(output ? output->serverName : none, input ? input->serverName : none, card ? card->activeProfile : none,
                 output && audio.hasCall(*output) ? QStringLiteral("yes") : QStringLiteral("no"), streams.join(QStringLiteral(", ")),
                 defaultName(QStringLiteral("sink")), defaultName(QStringLiteral("source")));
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

// The scenarios of a day with a headset, each run through the engine with automatic fixing on.
enum class Scenario {
    CallOnTheHeadsetMic,     // a call app records from the headset's microphone by choice
    HandsfreeOnlyHeadset,    // no A2DP at all: its call profile is all it has
    A2dpHeldElsewhere,       // BlueZ lists A2DP, but the stream cannot be had (another phone)
    UsersProfileRestored,    // the user's own A2DP profile, not the top-ranked one
    LoopbackNothingRecording, // WirePlumber 0.5's loopback source as the default input
    StreamChoseTheHeadsetMic, // a recording that chose the headset's microphone, default moved
    FirstFixSolvesTheSecond, // the microphone fix brings the card back: the stuck fix is skipped
    UserPutsCallProfileBack, // the user picks the call profile again right after the fix
    AnotherSessionInFront,   // A2DP lost while another login session is the active one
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
        if (!m_rig->state().a2dpUp()) {
            QVERIFY2(m_rig->connectProfile(BluetoothAudioRig::a2dpSinkUuid), qPrintable(m_rig->lastError()));
            QVERIFY(m_rig->waitFor([](const auto &state) { return state.a2dpUp(); }));
        }
        QVERIFY(m_watch->waitFor([&] { return offers(m_names.a2dpProfile); }));
        QVERIFY(setCardProfile(m_names.a2dpProfile));
        QVERIFY(m_watch->waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100; }));
        QVERIFY(setDefault(QStringLiteral("sink"), m_names.a2dpSink));
        QVERIFY(setDefault(QStringLiteral("source"), builtInMic));
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.a2dpSink; }));
    }

    void cleanup() { stopRecording(); }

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
        // Started once the sink has settled: see headsetWithoutA2dpFails.
        StackFixture f;
        Engine &engine = f.startOnStack();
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
        // WirePlumber 0.5's loopback source runs before the recording is linked to it.
        QVERIFY(m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), m_names.callSource); }));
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

    // The headset's A2DP cannot come back, so every path runs and the rate stays low.
    void headsetWithoutA2dpFails()
    {
        QVERIFY(m_rig->setA2dpAvailable(false));
        QVERIFY(m_rig->dropA2dp());
        QVERIFY(m_watch->waitFor([&] { return !offers(m_names.a2dpProfile); }));
        QVERIFY(enterCallProfile());
        // Started after the switch: pipewire-pulse 1.4 can keep telling a client that was
        // already connected the default it had while the A2DP sink was gone (the speakers),
        // while a new client is told the headset.
        StackFixture f;
        Engine &engine = f.startOnStack();

        QVERIFY2(f.settlesOn(stuckId, true), qPrintable(f.seen()));
        const QString line = f.fix(stuckId);
        QVERIFY2(line.startsWith(QStringLiteral("Headphones stuck in low quality: Failed - ")), qPrintable(line));
        QCOMPARE(engine.fixCount(), 0);
        QVERIFY(!activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
    }

    void scenario_data()
    {
        QTest::addColumn<Scenario>("scenario");
        QTest::newRow("a call on the headset's microphone") << Scenario::CallOnTheHeadsetMic;
        QTest::newRow("a headset without A2DP") << Scenario::HandsfreeOnlyHeadset;
        QTest::newRow("A2DP held elsewhere") << Scenario::A2dpHeldElsewhere;
        QTest::newRow("loopback source, nothing recording") << Scenario::LoopbackNothingRecording;
        QTest::newRow("a recording that chose the headset's microphone") << Scenario::StreamChoseTheHeadsetMic;
        QTest::newRow("the first fix of a pass solves the second") << Scenario::FirstFixSolvesTheSecond;
        QTest::newRow("the user puts the call profile back") << Scenario::UserPutsCallProfileBack;
        QTest::newRow("another login session in front") << Scenario::AnotherSessionInFront;
        // Last: the simulated headset does not switch from one A2DP codec to another, so the
        // next case could not start from the top-ranked profile.
        QTest::newRow("the user's profile restored") << Scenario::UsersProfileRestored;
    }

    void scenario()
    {
        QFETCH(Scenario, scenario);
        int disconnects = 0;
        const QObject listening;
        bool connected = m_rig->state().connected;
        connect(m_rig.get(), &BluetoothAudioRig::changed, &listening, [&] {
            disconnects += connected && !m_rig->state().connected;
            connected = m_rig->state().connected;
        });
        // Outlive the fixture, whose rule follows the session.
        std::optional<DBusMockProcess> logind;
        std::optional<LogindSessionWatcher> session;
        // Each case connects to the server once its setting-up is done: see headsetWithoutA2dpFails.
        std::optional<StackFixture> fixture;
        const auto nudge = [&] { return nudgeServer(*fixture); };
        switch (scenario) {
        case Scenario::CallOnTheHeadsetMic: {
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(enterCallProfile());
            QVERIFY(record(m_names.callSource));
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "during the call:" << engine.issues() << activeProfile(m_names.card) << f.history();
            QCOMPARE(engine.issues(), QStringList());
            QCOMPARE(f.history(), QStringList());
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.callProfile));
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.callSource));
            // The call ends; the server keeps the call profile: after 3 s the rule may tell.
            QElapsedTimer sinceTheCall;
            stopRecording();
            sinceTheCall.start();
            QVERIFY(QTest::qWaitFor([&] { return f.stuckRule->detect(); }, 20000));
            qInfo() << "stuck detected" << sinceTheCall.elapsed() << "ms after the call";
            QVERIFY(sinceTheCall.elapsed() >= 3000);
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            QCOMPARE(f.history(), QStringList{QStringLiteral("Headphones stuck in low quality: OK - Test Headset switched to high quality")});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
            break;
        }
        case Scenario::HandsfreeOnlyHeadset: {
            BluetoothAudioRig other(handsfreeOnly);
            const HeadsetNames names = HeadsetNames::of(handsfreeOnly);
            int otherDisconnects = 0;
            connect(&other, &BluetoothAudioRig::changed, &listening, [&] { otherDisconnects += !other.state().connected; });
            QVERIFY(other.connect());
            QVERIFY(other.waitFor([](const auto &state) { return state.connected && state.hfpUp(); }));
            QVERIFY(m_watch->waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), names.callSink)) > 0; }));
            QVERIFY(setDefault(QStringLiteral("sink"), names.callSink));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == names.callSink; }));
            otherDisconnects = 0;
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::minutes(3), nudge));
            qInfo() << "HFP only:" << activeProfile(names.card) << engine.issues() << "disconnects" << otherDisconnects;
            QVERIFY(!engine.issues().contains(stuckId));
            QCOMPARE(f.history(), QStringList());
            QCOMPARE(otherDisconnects, 0);
            QVERIFY(other.disconnect());
            QVERIFY(other.waitFor([](const auto &state) { return !state.connected; }));
            break;
        }
        case Scenario::A2dpHeldElsewhere: {
            QVERIFY(m_rig->setA2dpAvailable(false));
            QVERIFY(m_rig->dropA2dp());
            QVERIFY(m_watch->waitFor([&] { return !offers(m_names.a2dpProfile); }));
            QVERIFY(enterCallProfile());
            disconnects = 0;
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::minutes(3), nudge));
            qInfo() << "A2DP held elsewhere:" << f.history() << "disconnects" << disconnects << engine.issues();
            QCOMPARE(f.history().size(), 1);
            QVERIFY2(f.history().first().startsWith(QStringLiteral("Headphones stuck in low quality: Failed - ")), qPrintable(f.history().first()));
            QVERIFY(disconnects <= 1);
            QVERIFY(engine.issues().contains(stuckId)); // still shown, left alone
            break;
        }
        case Scenario::UsersProfileRestored: {
            if (!onPipeWire())
                QSKIP("PulseAudio offers one A2DP profile");
            const QString users = QStringLiteral("a2dp-sink-sbc_xq");
            QVERIFY(offers(users));
            QVERIFY(setCardProfile(users));
            QVERIFY(m_watch->waitFor([&] { return activeProfile(m_names.card) == users; }));
            QVERIFY(m_watch->waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), m_names.a2dpSink)) >= 44100; }));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] { return f.server.lastHighQualityProfile(m_names.card) == users; }, 20000));
            const QList<int> connections = calmportClients();
            QCOMPARE(connections.size(), 1);
            QVERIFY(enterCallProfile());
            // The engine watched the switch, and the server may keep telling its connection an
            // old default (see headsetWithoutA2dpFails): the switch brings a fresh connection.
            QVERIFY2(QTest::qWaitFor([&] { return !calmportClients().contains(connections.constFirst()); }, 20000), qPrintable(f.seen()));
            QVERIFY2(QTest::qWaitFor([&] { return f.audio.defaultOutput() && f.audio.defaultOutput()->serverName == m_names.callSink; }, 20000),
                     qPrintable(f.seen()));
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            qInfo() << "profile after the fix:" << activeProfile(m_names.card) << f.history();
            QCOMPARE(activeProfile(m_names.card), users);
            QCOMPARE(f.history(), QStringList{QStringLiteral("Headphones stuck in low quality: OK - Test Headset switched to high quality")});
            QVERIFY(!engine.issues().contains(stuckId));
            break;
        }
        case Scenario::LoopbackNothingRecording: {
            // WirePlumber 0.5 keeps bluez_input.<address> while the headset plays A2DP.
            const QString loopback = QStringLiteral("bluez_input.") + headset;
            if (listed(QStringLiteral("sources"), loopback).isEmpty())
                QSKIP("this server keeps no loopback source in A2DP");
            QVERIFY(setDefault(QStringLiteral("source"), loopback));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("source")) == loopback; }));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "loopback:" << engine.issues() << activeProfile(m_names.card);
            QCOMPARE(engine.issues(), QStringList());
            QCOMPARE(f.history(), QStringList());
            break;
        }
        case Scenario::StreamChoseTheHeadsetMic: {
            // Moved to the headset's microphone by the user (a choice both servers keep), which
            // is then made the default input too.
            QVERIFY(enterCallProfile());
            QVERIFY(record(builtInMic));
            QVERIFY(moveRecording(m_names.callSource));
            QVERIFY(setDefault(QStringLiteral("source"), m_names.callSource));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("source")) == m_names.callSource; }));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "chosen microphone:" << f.history() << activeProfile(m_names.card) << engine.issues() << f.seen();
            QCOMPARE(f.history(), QStringList{QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone")});
            QCOMPARE(defaultName(QStringLiteral("source")), builtInMic);
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.callSource));
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.callProfile));
            QVERIFY(!engine.issues().contains(stuckId));
            break;
        }
        case Scenario::FirstFixSolvesTheSecond: {
            QVERIFY(enterCallProfile());
            QVERIFY(setDefault(QStringLiteral("source"), m_names.callSource));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("source")) == m_names.callSource; }));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] { return f.stuckRule->detect(); }, 20000));
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            qInfo() << "one pass:" << f.history() << activeProfile(m_names.card);
            QCOMPARE(f.history(), QStringList{QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone")});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
            QVERIFY(engine.issues().isEmpty());
            break;
        }
        case Scenario::UserPutsCallProfileBack: {
            QVERIFY(enterCallProfile());
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] { return f.stuckRule->detect(); }, 20000));
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            const QString fixed = QStringLiteral("Headphones stuck in low quality: OK - Test Headset switched to high quality");
            QCOMPARE(f.history(), QStringList{fixed});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
            // Within 2 minutes, nothing recording: the user's choice, left as it is.
            QVERIFY(enterCallProfile());
            QVERIFY2(QTest::qWaitFor([&] { return f.stuckRule->detect() && !f.stuckRule->choice().isEmpty(); }, 20000), qPrintable(f.seen()));
            QVERIFY(f.passTime(std::chrono::minutes(3), nudge));
            qInfo() << "chosen call profile:" << activeProfile(m_names.card) << engine.issues() << engine.choices() << f.history();
            QCOMPARE(f.history(), QStringList{fixed});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.callProfile));
            QVERIFY(engine.issues().contains(stuckId));
            QCOMPARE(engine.choices().value(stuckId), QStringLiteral("Call mode chosen"));
            QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
            // Fix in the panel still switches it.
            QCOMPARE(f.fix(stuckId), fixed);
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
            QCOMPARE(defaultName(QStringLiteral("sink")), m_names.a2dpSink);
            QVERIFY(engine.choices().isEmpty());
            break;
        }
        case Scenario::AnotherSessionInFront: {
            // Only BlueZ could bring the stream back, and BlueZ is the active session's.
            QVERIFY(m_rig->dropA2dp());
            QVERIFY(m_rig->waitFor([](const auto &state) { return !state.a2dpUp() && state.hfpUp(); }));
            QVERIFY(m_watch->waitFor([&] { return !offers(m_names.a2dpProfile); }));
            QVERIFY(enterCallProfile());
            logind.emplace(QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
            QVERIFY(logind->start());
            QVERIFY(!addLogindSession(*logind, QStringLiteral("c3"), false).isEmpty());
            session.emplace(QDBusConnection::systemBus(), QStringLiteral("c3"));
            QTRY_VERIFY(!session->isActive());
            StackFixture &f = fixture.emplace();
            f.stuckRule->followSession(*session);
            f.session = &*session;
            Engine &engine = f.startOnStack(true);
            const StuckLowQualityRule unaware(f.audio, f.bluetooth);
            QVERIFY(QTest::qWaitFor([&] { return unaware.detect(); }, 20000));
            QVERIFY(f.passTime(std::chrono::minutes(2), nudge));
            qInfo() << "another session:" << engine.issues() << activeProfile(m_names.card) << f.history();
            QCOMPARE(f.history(), QStringList());
            QVERIFY(!engine.issues().contains(stuckId));
            QVERIFY(!m_rig->state().a2dpUp());
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.callProfile));
            break;
        }
        }
        qInfo() << "disconnects of the test headset:" << disconnects;
        if (scenario != Scenario::A2dpHeldElsewhere)
            QCOMPARE(disconnects, 0);
    }

private:
    void stopRecording()
    {
        if (m_recording) {
            m_recording->kill();
            m_recording->waitForFinished();
            m_recording.reset();
        }
    }

    // A call app recording from `source` by choice, until stopRecording().
    bool record(const QString &source)
    {
        m_recording = std::make_unique<QProcess>();
        m_recording->setStandardOutputFile(QProcess::nullDevice());
        m_recording->start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("--latency-msec=100"), QStringLiteral("-d"), source});
        return m_recording->waitForStarted() && m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), source); });
    }

    // Moves the test's recording as a user would, again if it did not stay: on a busy machine
    // WirePlumber 0.5, still relinking after a profile switch, does not always keep it there.
    bool moveRecording(const QString &source)
    {
        for (int attempt = 0; attempt < 3; ++attempt) {
            const QJsonArray streams = ownRecordings();
            if (streams.isEmpty())
                return false;
            const QString index = QString::number(streams.first().toObject().value(u"index").toInt());
            if (!pactl({QStringLiteral("move-source-output"), index, source}))
                return false;
            if (m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), source); }, 5000))
                return true;
            qInfo() << "the moved recording did not stay on" << source << "; recordings:" << pactlList(QStringLiteral("source-outputs")).size()
                    << "own:" << ownRecordings() << "sources:" << serverIndex(QStringLiteral("sources"), source);
        }
        return false;
    }

    // A change of the server that leaves the headset as it is: a short recording from the
    // built-in microphone, as a level meter makes; true once the engine's copy saw it go.
    bool nudgeServer(StackFixture &f)
    {
        const auto onBuiltIn = [&] {
            const auto streams = f.server.recordingStreams();
            return std::count_if(streams.cbegin(), streams.cend(), [](const RecordingStream &stream) { return stream.source == builtInMic; });
        };
        // What the server itself lists, once the engine's copy has caught up with it.
        const auto listed = [] {
            const QJsonArray streams = pactlList(QStringLiteral("source-outputs"));
            const int source = serverIndex(QStringLiteral("sources"), builtInMic);
            return std::count_if(streams.begin(), streams.end(), [&](const QJsonValue &stream) { return stream.toObject().value(u"source").toInt(-1) == source; });
        };
        if (!QTest::qWaitFor([&] { return onBuiltIn() == listed(); }, 20000))
            return false;
        const auto before = onBuiltIn();
        QProcess meter;
        meter.setStandardOutputFile(QProcess::nullDevice());
        meter.start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("-d"), builtInMic});
        if (!meter.waitForStarted() || !QTest::qWaitFor([&] { return onBuiltIn() > before; }, 20000)) {
            qWarning() << "no meter on the built-in microphone" << before << onBuiltIn();
            return false;
        }
        meter.kill();
        meter.waitForFinished();
        return QTest::qWaitFor([&] { return onBuiltIn() == before; }, 20000);
    }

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
