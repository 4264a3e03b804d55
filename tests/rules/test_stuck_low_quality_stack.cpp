// A headset left in its call profile, fixed through the engine on the real sound server's
// Bluetooth support and the simulated BlueZ: PulseAudio, then PipeWire. The test does only what
// the user or the headset would (pick a profile, record, drop a stream) and reads the result
// back from the server with pactl.
#include "support/bluetooth_audio_rig.h"
#include "support/dbus_mock_process.h"
#include "support/event_bound.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"
#include "support/test_support.h"

#include "bluetooth/headsets.h"
#include "core/settings_keys.h"
#include "devices/device_manager.h"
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
const QString micFixed = QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone");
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
    // One `Headsets` for both headset rules, as in the program.
    std::shared_ptr<StuckLowQualityRule> stuckRule; // made with the engine

    // The engine with the two rules under test; its own settle delay and cooldown run on the
    // manual clock, the rules wait on the real one.
    Engine &startOnStack(bool autoFix = false)
    {
        // The program first evaluates 5 s after its start, long after BlueZ's first answer;
        // here the settle runs on the manual clock, so a fix could look for the headset in BlueZ
        // before that answer is in.
        if (!QTest::qWaitFor([this] { return bluez.isLoaded(); }, eventBoundMs))
            qWarning() << "BlueZ's first load did not end in time";
        settings.setBool(SettingsKeys::autoFix, autoFix);
        stuckRule = std::make_shared<StuckLowQualityRule>(audio, bluetooth, *headsets, followedSession(), Clock::system());
        return StackEngine::startOnStack({std::make_shared<MicCodecRule>(audio, *headsets, Clock::system()), stuckRule, reselect, restart});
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
        for (const auto &entry : EngineFixture::history->log())
            lines.prepend(entry.text);
        return lines;
    }

    // What the rules read, for a failure's message, beside what a new client is told.
    QString seen() const
    {
        QStringList streams;
        for (const RecordingStream &stream : server.recordingStreams())
            streams.append(QString::number(stream.index) + QLatin1Char('@') + stream.source);
        const auto output = audio.defaultSink();
        const auto input = audio.defaultSource();
        const auto card = output ? headsets->card(*output) : std::nullopt;
        const QString none = QStringLiteral("none");
        return QStringLiteral("output %1, input %2, card profile %3, call %4, recordings [%5]; a new client is told %6 and %7")
            .arg(output ? output->name : none, input ? input->name : none, card ? card->activeProfile : none,
                 output && headsets->hasCall(*output) ? QStringLiteral("yes") : QStringLiteral("no"), streams.join(QStringLiteral(", ")),
                 defaultName(QStringLiteral("sink")), defaultName(QStringLiteral("source")));
    }

    // Runs the rule's fix through the engine; the history line it wrote.
    QString fix(const QString &id)
    {
        ScopedTask task = engine->fix(engine->rule(id));
        if (!finish(task, fixTimeoutMs))
            return QStringLiteral("fix did not finish");
        return EngineFixture::history->log().value(0).text;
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
    // The microphone's side: never overrule the user or the desktop.
    // A call on the headset's microphone, the built-in one muted by the user:
    MutedBeforeStart,       // before Calmport started (a mic-mute key from an earlier login)
    MutedDuringTheCall,     // during the call, once the fix was on offer
    LevelMeterOpen,         // a sound settings page's meters on every source
    LevelMeterIsNoCall,     // the same while the headset is stuck in its call profile
    HandsfreeOnlyMic,       // a hands-free-only headset's microphone as the default input
    AppChoseMicOnPipeWire,  // a call app moved to the headset's microphone in a settings page
    OneFixOneTrouble,       // the microphone fix ends the call profile: no stuck follows
    UsersInputStands,       // the default input put back on the headset after the fix
    KeptInHighQuality,      // "Keep in high quality", then a call app on the default input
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

    void cleanup()
    {
        stopRecording();
        if (m_meter) {
            m_meter->kill();
            m_meter->waitForFinished();
            m_meter.reset();
        }
        QVERIFY(setBuiltInMicMuted(false));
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
        QVERIFY(enterHandsFree());
        if (saved) {
            QVERIFY(m_rig->disconnect());
            QVERIFY(m_rig->waitFor([](const auto &state) { return !state.connected; }));
            QVERIFY(m_watch->waitFor([&] { return listed(QStringLiteral("cards"), m_names.card).isEmpty(); }));
            QVERIFY(m_rig->connect());
            QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp() && state.hfpUp(); }));
            QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("sinks"), m_names.handsFreeSink).isEmpty() || !listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty(); }));
            if (onPipeWire()) // WirePlumber brings back the profile it saved
                QVERIFY2(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile), qPrintable(activeProfile(m_names.card)));
            QVERIFY(enterHandsFree());
        }
        if (a2dpLost) {
            QVERIFY(m_rig->dropA2dp());
            QVERIFY(m_rig->waitFor([](const auto &state) { return !state.a2dpUp() && state.hfpUp(); }));
            QVERIFY(m_watch->waitFor([&] { return !offers(m_names.a2dpProfile); }));
            QVERIFY(enterHandsFree());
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
        QVERIFY(enterHandsFree());
        QVERIFY(makeDefaultSource(m_names.handsFreeSource));
        m_recording = std::make_unique<QProcess>();
        m_recording->setStandardOutputFile(QProcess::nullDevice());
        m_recording->start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("--latency-msec=100")}); // follows the default
        QVERIFY(m_recording->waitForStarted());
        // WirePlumber 0.5's loopback source runs before the recording is linked to it.
        QVERIFY(m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), m_names.handsFreeSource); }));
        QVERIFY(m_watch->waitFor([&] { return serverState(QStringLiteral("sources"), m_names.handsFreeSource) == QStringLiteral("RUNNING"); }));

        StackFixture f;
        Engine &engine = f.startOnStack();
        QVERIFY(QTest::qWaitFor([&] { return f.audio.defaultSource() && f.audio.isRunning(*f.audio.defaultSource()); }, calmport::test::eventBoundMs));
        QVERIFY(f.settlesOn(QStringLiteral("mic-codec"), true));
        QVERIFY(!engine.issues().contains(stuckId));

        QCOMPARE(f.fix(QStringLiteral("mic-codec")), micFixed);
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
        QVERIFY(enterHandsFree());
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
        QTest::newRow("built-in microphone muted before the start") << Scenario::MutedBeforeStart;
        QTest::newRow("built-in microphone muted during the call") << Scenario::MutedDuringTheCall;
        QTest::newRow("a level meter open") << Scenario::LevelMeterOpen;
        QTest::newRow("a level meter is no call") << Scenario::LevelMeterIsNoCall;
        QTest::newRow("a hands-free-only headset's microphone") << Scenario::HandsfreeOnlyMic;
        QTest::newRow("an app's microphone chosen on PipeWire") << Scenario::AppChoseMicOnPipeWire;
        QTest::newRow("one fix, one trouble") << Scenario::OneFixOneTrouble;
        QTest::newRow("the user's input stands") << Scenario::UsersInputStands;
        QTest::newRow("kept in high quality through a call") << Scenario::KeptInHighQuality;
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
            QVERIFY(enterHandsFree());
            QVERIFY(record(m_names.handsFreeSource));
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "during the call:" << engine.issues() << activeProfile(m_names.card) << f.history();
            QCOMPARE(engine.issues(), QStringList());
            QCOMPARE(f.history(), QStringList());
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile));
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.handsFreeSource));
            // The call ends; the server keeps the call profile: after 3 s the rule may tell.
            QElapsedTimer sinceTheCall;
            stopRecording();
            sinceTheCall.start();
            QVERIFY(QTest::qWaitFor([&] { return f.stuckRule->detect(); }, calmport::test::eventBoundMs));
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
            QVERIFY(m_watch->waitFor([&] { return rateOf(listed(QStringLiteral("sinks"), names.handsFreeSink)) > 0; }));
            QVERIFY(setDefault(QStringLiteral("sink"), names.handsFreeSink));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == names.handsFreeSink; }));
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
            QVERIFY(enterHandsFree());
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
            QVERIFY(QTest::qWaitFor([&] { return f.server.lastA2dpProfile(m_names.card) == users; }, calmport::test::eventBoundMs));
            const QList<int> connections = calmportClients();
            QCOMPARE(connections.size(), 1);
            QVERIFY(enterHandsFree());
            // The engine watched the switch, and the server may keep telling its connection an
            // old default (see headsetWithoutA2dpFails): the switch brings a fresh connection.
            QVERIFY2(QTest::qWaitFor([&] { return !calmportClients().contains(connections.constFirst()); }, calmport::test::eventBoundMs), qPrintable(f.seen()));
            QVERIFY2(QTest::qWaitFor([&] { return f.audio.defaultSink() && f.audio.defaultSink()->name == m_names.handsFreeSink; }, calmport::test::eventBoundMs),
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
            QVERIFY(makeDefaultSource(loopback));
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
            QVERIFY(enterHandsFree());
            QVERIFY(record(builtInMic));
            QVERIFY(moveRecording(m_names.handsFreeSource));
            QVERIFY(makeDefaultSource(m_names.handsFreeSource));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "chosen microphone:" << f.history() << activeProfile(m_names.card) << engine.issues() << f.seen();
            QCOMPARE(f.history(), QStringList{micFixed});
            QCOMPARE(defaultName(QStringLiteral("source")), builtInMic);
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.handsFreeSource));
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile));
            QVERIFY(!engine.issues().contains(stuckId));
            break;
        }
        case Scenario::FirstFixSolvesTheSecond: {
            QVERIFY(enterHandsFree());
            QVERIFY(makeDefaultSource(m_names.handsFreeSource));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] { return f.stuckRule->detect(); }, calmport::test::eventBoundMs));
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            qInfo() << "one pass:" << f.history() << activeProfile(m_names.card);
            QCOMPARE(f.history(), QStringList{micFixed});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
            QVERIFY(engine.issues().isEmpty());
            break;
        }
        case Scenario::UserPutsCallProfileBack: {
            QVERIFY(enterHandsFree());
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] { return f.stuckRule->detect(); }, calmport::test::eventBoundMs));
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            const QString fixed = QStringLiteral("Headphones stuck in low quality: OK - Test Headset switched to high quality");
            QCOMPARE(f.history(), QStringList{fixed});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.a2dpProfile));
            // Within 2 minutes, nothing recording: the user's choice, left as it is.
            QVERIFY(enterHandsFree());
            QVERIFY2(QTest::qWaitFor([&] { return f.stuckRule->detect() && !f.stuckRule->choice().isEmpty(); }, calmport::test::eventBoundMs), qPrintable(f.seen()));
            QVERIFY(f.passTime(std::chrono::minutes(3), nudge));
            qInfo() << "chosen call profile:" << activeProfile(m_names.card) << engine.issues() << engine.choices() << f.history();
            QCOMPARE(f.history(), QStringList{fixed});
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile));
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
            QVERIFY(enterHandsFree());
            logind.emplace(QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
            QVERIFY(logind->start());
            QVERIFY(!addLogindSession(*logind, QStringLiteral("c3"), false).isEmpty());
            session.emplace(QDBusConnection::systemBus(), QStringLiteral("c3"));
            QTRY_VERIFY_WITH_TIMEOUT(!session->isActive(), calmport::test::eventBoundMs);
            StackFixture &f = fixture.emplace();
            f.session = &*session;
            Engine &engine = f.startOnStack(true);
            const StuckLowQualityRule unaware(f.audio, f.bluetooth, *f.headsets, f.doubles.session, Clock::system());
            QVERIFY(QTest::qWaitFor([&] { return unaware.detect(); }, calmport::test::eventBoundMs));
            QVERIFY(f.passTime(std::chrono::minutes(2), nudge));
            qInfo() << "another session:" << engine.issues() << activeProfile(m_names.card) << f.history();
            QCOMPARE(f.history(), QStringList());
            QVERIFY(!engine.issues().contains(stuckId));
            QVERIFY(!m_rig->state().a2dpUp());
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile));
            break;
        }
        case Scenario::MutedBeforeStart:
        case Scenario::MutedDuringTheCall: {
            const auto call = [&] {
                return enterHandsFree() && makeDefaultSource(m_names.handsFreeSource) && recordFollowingTheDefault(m_names.handsFreeSource);
            };
            const QString mutedWhy = QStringLiteral("the built-in microphone is muted");
            if (scenario == Scenario::MutedBeforeStart) {
                QVERIFY(setBuiltInMicMuted(true));
                QVERIFY(builtInMicMuted());
                QVERIFY(call());
            }
            StackFixture &f = fixture.emplace();
            // During the call the fix must still be on offer when the mute comes: no automatic fix.
            Engine &engine = f.startOnStack(scenario != Scenario::MutedDuringTheCall);
            const auto rule = engine.rule(QStringLiteral("mic-codec"));
            if (scenario == Scenario::MutedDuringTheCall) {
                QVERIFY(call());
                QVERIFY2(QTest::qWaitFor([&] { return rule->detect() && rule->whyNotFixable().isEmpty(); }, calmport::test::eventBoundMs), qPrintable(f.seen()));
                QVERIFY(setBuiltInMicMuted(true));
                QVERIFY2(QTest::qWaitFor([&] { return rule->whyNotFixable() == mutedWhy; }, calmport::test::eventBoundMs), qPrintable(f.seen()));
            }
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "muted built-in microphone:" << engine.issues() << rule->whyNotFixable() << f.history() << f.seen();
            QVERIFY(engine.issues().contains(QStringLiteral("mic-codec")));
            QCOMPARE(rule->whyNotFixable(), mutedWhy);
            QCOMPARE(f.history(), QStringList());
            QCOMPARE(engine.fixCount(), 0);
            QCOMPARE(defaultName(QStringLiteral("source")), m_names.handsFreeSource);
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.handsFreeSource));
            QVERIFY(builtInMicMuted()); // never unmuted for the user
            // Fix pressed anyway: the call stays on the headset, in its call profile.
            QCOMPARE(f.fix(QStringLiteral("mic-codec")), QStringLiteral("Bluetooth mic is lowering sound quality: Failed - ") + mutedWhy);
            QCOMPARE(defaultName(QStringLiteral("source")), m_names.handsFreeSource);
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.handsFreeSource));
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile));
            QVERIFY(builtInMicMuted());
            break;
        }
        case Scenario::LevelMeterOpen: {
            // WirePlumber 0.5's loopback is the default input while the headset plays A2DP;
            // elsewhere the user picked the call profile and the headset's microphone.
            const QString loopback = QStringLiteral("bluez_input.") + headset;
            const bool hasLoopback = !listed(QStringLiteral("sources"), loopback).isEmpty();
            if (!hasLoopback)
                QVERIFY(enterHandsFree());
            const QString input = hasLoopback ? loopback : m_names.handsFreeSource;
            QVERIFY(makeDefaultSource(input));
            QVERIFY(openLevelMeter());
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] {
                const auto streams = f.server.recordingStreams();
                return std::any_of(streams.cbegin(), streams.cend(), [&](const RecordingStream &stream) { return stream.measures && stream.source == input; });
            }, 20000));
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "level meter:" << engine.issues() << f.history() << activeProfile(m_names.card) << f.seen();
            QCOMPARE(m_meter->state(), QProcess::Running);
            if (hasLoopback) {
                // Nothing records: nothing costs, nothing is changed.
                QCOMPARE(f.history(), QStringList());
                QCOMPARE(defaultName(QStringLiteral("source")), loopback);
            } else {
                // The call profile with only a meter is no call: the microphone fix ends it at once.
                QCOMPARE(f.history(), QStringList{micFixed});
                QVERIFY2(activeProfile(m_names.card).startsWith(m_names.a2dpProfile), qPrintable(activeProfile(m_names.card)));
            }
            QVERIFY(engine.issues().isEmpty());
            break;
        }
        case Scenario::LevelMeterIsNoCall: {
            QVERIFY(enterHandsFree()); // the default input stays the built-in microphone
            QVERIFY(openLevelMeter());
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(QTest::qWaitFor([&] {
                const auto streams = f.server.recordingStreams();
                return std::any_of(streams.cbegin(), streams.cend(), [&](const RecordingStream &stream) {
                    const auto source = f.audio.device(DeviceKind::Source, stream.source);
                    return stream.measures && source && source->bluetoothAddress == headset;
                });
            }, 20000));
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "level meter, call profile:" << engine.issues() << f.history() << activeProfile(m_names.card) << f.seen();
            QCOMPARE(f.history(), QStringList{QStringLiteral("Headphones stuck in low quality: OK - Test Headset switched to high quality")});
            QVERIFY2(activeProfile(m_names.card).startsWith(m_names.a2dpProfile), qPrintable(activeProfile(m_names.card)));
            QCOMPARE(m_meter->state(), QProcess::Running);
            break;
        }
        case Scenario::HandsfreeOnlyMic: {
            BluetoothAudioRig other(handsfreeOnly);
            const HeadsetNames names = HeadsetNames::of(handsfreeOnly);
            QVERIFY(other.connect());
            QVERIFY(other.waitFor([](const auto &state) { return state.connected && state.hfpUp(); }));
            // Its microphone, whatever the server calls it: the source that carries its address.
            QString microphone;
            QVERIFY(m_watch->waitFor([&] {
                for (const QJsonValue source : pactlList(QStringLiteral("sources"))) {
                    const QString name = source.toObject().value(u"name").toString();
                    if (!name.endsWith(u".monitor") && (name.contains(handsfreeOnly) || name.contains(QString(handsfreeOnly).replace(u':', u'_'))))
                        microphone = name;
                }
                return rateOf(listed(QStringLiteral("sinks"), names.handsFreeSink)) > 0 && !microphone.isEmpty();
            }));
            QVERIFY(setDefault(QStringLiteral("sink"), names.handsFreeSink));
            QVERIFY(setDefault(QStringLiteral("source"), microphone));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == names.handsFreeSink && defaultName(QStringLiteral("source")) == microphone; }));
            QVERIFY(recordFollowingTheDefault(microphone));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "HFP-only microphone:" << engine.issues() << f.history() << f.seen();
            QCOMPARE(engine.issues(), QStringList());
            QCOMPARE(f.history(), QStringList());
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), microphone));
            stopRecording();
            QVERIFY(other.disconnect());
            QVERIFY(other.waitFor([](const auto &state) { return !state.connected; }));
            break;
        }
        case Scenario::AppChoseMicOnPipeWire: {
            if (!onPipeWire())
                QSKIP("PulseAudio keeps a moved stream's source as the stream's own choice");
            QVERIFY(enterHandsFree());
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            // A call app follows the default (the built-in microphone); the user moves it to
            // the headset in a settings page, then makes the headset the default input too.
            QVERIFY(recordFollowingTheDefault(builtInMic));
            QVERIFY(moveRecording(m_names.handsFreeSource));
            QVERIFY(makeDefaultSource(m_names.handsFreeSource));
            QVERIFY(QTest::qWaitFor([&] {
                const auto streams = f.server.recordingStreams();
                return std::any_of(streams.cbegin(), streams.cend(), [&](const RecordingStream &stream) { return stream.source == m_names.handsFreeSource && stream.followsDefault == false; });
            }, 20000));
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "app's choice:" << f.history() << activeProfile(m_names.card) << engine.issues() << f.seen();
            QCOMPARE(f.history(), QStringList{micFixed});
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), m_names.handsFreeSource));
            QVERIFY(activeProfile(m_names.card).startsWith(m_names.handsFreeProfile));
            QVERIFY(!engine.issues().contains(stuckId));
            break;
        }
        case Scenario::OneFixOneTrouble: {
            QVERIFY(enterHandsFree());
            QVERIFY(makeDefaultSource(m_names.handsFreeSource));
            QVERIFY(recordFollowingTheDefault(m_names.handsFreeSource));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "one fix:" << f.history() << activeProfile(m_names.card) << engine.issues() << f.seen();
            QCOMPARE(f.history(), QStringList{micFixed});
            QVERIFY2(activeProfile(m_names.card).startsWith(m_names.a2dpProfile), qPrintable(activeProfile(m_names.card)));
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), builtInMic));
            QCOMPARE(m_recording->state(), QProcess::Running);
            QVERIFY(engine.issues().isEmpty());
            break;
        }
        case Scenario::UsersInputStands: {
            QVERIFY(enterHandsFree());
            QVERIFY(makeDefaultSource(m_names.handsFreeSource));
            QVERIFY(recordFollowingTheDefault(m_names.handsFreeSource));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            QVERIFY(f.passTime(StackFixture::pass, nudge));
            QCOMPARE(f.history().size(), 1);
            // The user wants the headset's microphone after all: its call profile and its
            // microphone again, at once; the call app follows.
            QVERIFY(enterHandsFree());
            QVERIFY(makeDefaultSource(m_names.handsFreeSource));
            QVERIFY(m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), m_names.handsFreeSource); }));
            // pipewire-pulse can keep telling a connection made during the switch the default of
            // its middle (the speakers: see headsetWithoutA2dpFails); a fresh reading sees the end.
            const auto seesTheCall = [&] {
                const auto output = f.audio.defaultSink();
                const auto card = output ? f.headsets->card(*output) : std::nullopt;
                return card && card->activeKind() == ProfileKind::HeadsetHandsFree;
            };
            for (int reading = 0; reading < 10 && !seesTheCall(); ++reading) {
                f.server.refresh();
                if (QTest::qWaitFor(seesTheCall, 2000))
                    break;
            }
            QVERIFY2(seesTheCall(), qPrintable(f.seen()));
            // Past the automatic cooldown: the choice, not the cooldown, holds it.
            QVERIFY(f.passTime(std::chrono::seconds(90), nudge));
            qInfo() << "the user's input:" << f.history() << activeProfile(m_names.card) << engine.issues() << f.seen();
            QCOMPARE(f.history().size(), 1);
            QCOMPARE(defaultName(QStringLiteral("source")), m_names.handsFreeSource);
            QVERIFY(engine.issues().contains(QStringLiteral("mic-codec"))); // still shown
            QCOMPARE(engine.choices().value(QStringLiteral("mic-codec")), QStringLiteral("Microphone chosen"));
            // Fix in the panel still works.
            QCOMPARE(f.fix(QStringLiteral("mic-codec")), micFixed);
            QCOMPARE(defaultName(QStringLiteral("source")), builtInMic);
            QTRY_VERIFY2_WITH_TIMEOUT(!engine.choices().contains(QStringLiteral("mic-codec")), qPrintable(f.seen()), calmport::test::eventBoundMs);
            break;
        }
        case Scenario::KeptInHighQuality: {
            // WirePlumber 0.5's loopback is the default input while the headset plays A2DP.
            const QString loopback = QStringLiteral("bluez_input.") + headset;
            if (!listed(QStringLiteral("sources"), loopback).isEmpty())
                QVERIFY(makeDefaultSource(loopback));
            StackFixture &f = fixture.emplace();
            Engine &engine = f.startOnStack(true);
            int intoCallMode = 0; // the card's switches into its call profile
            bool inCall = false;
            connect(&f.server, &SoundServer::changed, &listening, [&] {
                const auto card = f.server.card(m_names.card);
                const bool now = card && card->activeKind() == ProfileKind::HeadsetHandsFree;
                intoCallMode += now && !inCall;
                inCall = now;
            });
            QVERIFY(QTest::qWaitFor([&] { return !f.devices->devices().isEmpty() && !f.devices->devices().first().card.isEmpty(); }, 30000));
            DeviceRow peer = f.devices->devices().first();
            QCOMPARE(peer.address, headset);
            ScopedTask keeping = f.devices->keepInHighQuality(peer, true);
            QVERIFY(finish(keeping, 30000));
            QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("source")) == builtInMic; }));
            // A call app, in the phone role where PulseAudio switches a headset for one.
            // WirePlumber 0.4 takes a phone stream to a headset's microphone of its own accord
            // (here the hands-free-only one), whatever the default input: a plain recording there.
            const bool wirePlumber04 = onPipeWire() && !m_names.loopbackSource;
            QVERIFY(recordFollowingTheDefault(builtInMic, !wirePlumber04));
            QVERIFY(f.passTime(std::chrono::seconds(30), nudge));
            qInfo() << "kept in high quality:" << intoCallMode << f.history() << activeProfile(m_names.card) << engine.issues() << f.seen();
            QCOMPARE(recordingSource(), serverIndex(QStringLiteral("sources"), builtInMic));
            QVERIFY2(activeProfile(m_names.card).startsWith(m_names.a2dpProfile), qPrintable(activeProfile(m_names.card)));
            // PulseAudio's policy switches for the phone role and the stuck fix brings it back;
            // on PipeWire the microphone is off the headset before the call app begins.
            QVERIFY(intoCallMode <= (onPipeWire() ? 0 : 1));
            QCOMPARE(f.headsets->mode(HeadsetId::fromAddress(headset)), HeadsetMode::KeepHighQuality);
            QVERIFY(f.devices->devices().first().mode.endsWith(QStringLiteral(" · as you chose")));
            QVERIFY(engine.issues().isEmpty());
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

    bool makeDefaultSource(const QString &source)
    {
        return setDefault(QStringLiteral("source"), source) && m_watch->waitFor([&] { return defaultName(QStringLiteral("source")) == source; });
    }

    // A call app that records from the default input, which is `source` now; with `asPhone`,
    // in the phone role the session manager may switch a headset for.
    bool recordFollowingTheDefault(const QString &source, bool asPhone = false)
    {
        m_recording = std::make_unique<QProcess>();
        m_recording->setStandardOutputFile(QProcess::nullDevice());
        // A name of its own: WirePlumber 0.5 brings back where an app's stream was moved before.
        QStringList arguments{QStringLiteral("--record"), QStringLiteral("--latency-msec=100"), QStringLiteral("--client-name=call-app-%1").arg(++m_apps)};
        if (asPhone)
            arguments.append(QStringLiteral("--property=media.role=phone"));
        m_recording->start(QStringLiteral("pacat"), arguments);
        if (m_recording->waitForStarted() && m_watch->waitFor([&] { return recordingSource() == serverIndex(QStringLiteral("sources"), source); }))
            return true;
        qInfo() << "the recording is not on" << source << serverIndex(QStringLiteral("sources"), source) << "default" << defaultName(QStringLiteral("source")) << ownRecordings();
        return false;
    }

    // A sound settings page's input meters, until cleanup().
    bool openLevelMeter()
    {
        m_meter = std::make_unique<QProcess>();
        m_meter->start(QStringLiteral(CALMPORT_LEVEL_METER), {});
        return m_meter->waitForStarted() && m_meter->waitForReadyRead(20000) && m_meter->readAll().startsWith("metering");
    }

    static bool setBuiltInMicMuted(bool muted)
    {
        return pactl({QStringLiteral("set-source-mute"), builtInMic, muted ? QStringLiteral("1") : QStringLiteral("0")}).has_value();
    }
    static bool builtInMicMuted()
    {
        return pactl({QStringLiteral("get-source-mute"), builtInMic}).value_or(QString()).trimmed() == QStringLiteral("Mute: yes");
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
        if (!QTest::qWaitFor([&] { return onBuiltIn() == listed(); }, calmport::test::eventBoundMs))
            return false;
        const auto before = onBuiltIn();
        QProcess meter;
        meter.setStandardOutputFile(QProcess::nullDevice());
        meter.start(QStringLiteral("pacat"), {QStringLiteral("--record"), QStringLiteral("-d"), builtInMic});
        if (!meter.waitForStarted() || !QTest::qWaitFor([&] { return onBuiltIn() > before; }, calmport::test::eventBoundMs)) {
            qWarning() << "no meter on the built-in microphone" << before << onBuiltIn();
            return false;
        }
        meter.kill();
        meter.waitForFinished();
        return QTest::qWaitFor([&] { return onBuiltIn() == before; }, calmport::test::eventBoundMs);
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
    bool enterHandsFree()
    {
        return setCardProfile(m_names.handsFreeProfile)
            && m_watch->waitFor([&] {
                   const int rate = rateOf(listed(QStringLiteral("sinks"), m_names.handsFreeSink));
                   return rate > 0 && rate <= 16000;
               })
            && setDefault(QStringLiteral("sink"), m_names.handsFreeSink)
            && m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.handsFreeSink; });
    }

    HeadsetNames m_names;
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
    std::unique_ptr<QProcess> m_recording;
    std::unique_ptr<QProcess> m_meter;
    int m_apps = 0;
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::StuckLowQualityStackTest)
#include "test_stuck_low_quality_stack.moc"
