// A headset that BlueZ calls connected while the sound server has nothing for it, on the real
// sound server's Bluetooth support and the simulated BlueZ: PulseAudio, then PipeWire.
#include "support/bluetooth_audio_rig.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"
#include "support/test_support.h"

#include "core/settings_keys.h"
#include "rules/connected_no_sound_rule.h"

#include <QTest>

#include <optional>

namespace calmport::test {
namespace {

// Connected by the harness (BLUETOOTH_AUDIO in tests/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");
// Used to find the rule in the engine, in its issues and in the notifier's posts.
const QString ruleId = QStringLiteral("connected-no-sound");
// A log line is the rule's title, a colon and the outcome's message, so this text changes with
// either of them.
const QString fixedLine = QStringLiteral("Bluetooth audio connected without sound: OK - Test Headset: sound is back");
// An upper limit for a fix on the real stack, not a delay: the waits end as soon as the fix does.
constexpr int fixTimeoutMs = 120000;

// Adds the rule under test to the shared engine setup, next to the `reselect` and `restart` rules
// it already holds.
struct StackFixture : StackEngine
{
    Engine &startOnStack()
    {
        auto rule = std::make_shared<ConnectedNoSoundRule>(audio, bluetooth);
        Engine &made = StackEngine::startOnStack({rule, reselect, restart});
        // The rule has to exist before the engine that takes it, so the busy device is connected
        // afterwards. The function keeps a reference to the engine, which must therefore outlive
        // any call to detect().
        rule->followBusyDevice([&made] { return made.busyDevice(); });
        return made;
    }

    bool settlesOn(bool present) { return StackEngine::settlesOn(ruleId, present); }
};

} // namespace

class ConnectedNoSoundStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Runs once: the rig and the watch serve all cases, so init() has to bring the headset back to
    // a known state each time.
    void initTestCase()
    {
        m_names = HeadsetNames::of(headset);
        m_watch = std::make_unique<PactlWatch>();
        m_rig = std::make_unique<BluetoothAudioRig>(headset);
    }

    // Every case starts from the headset playing in high quality as the default output.
    void init()
    {
        // The case before may have left the headset disconnected or connected without audio.
        if (!m_rig->state().connected)
            QVERIFY(m_rig->connect());
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && state.a2dpUp(); }));
        // BlueZ having the stream up does not mean the server lists the sink yet, so both sides
        // are waited for in turn.
        QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty(); }));
        // Setting the default is repeated until reading it back gives the headset, since a single
        // request may fail or be overtaken while the server is still settling.
        QVERIFY(m_watch->waitFor([&] {
            return pactl({QStringLiteral("set-default-sink"), m_names.a2dpSink}).has_value() && defaultName(QStringLiteral("sink")) == m_names.a2dpSink;
        }));
    }

    void soundIsBroughtBack_data()
    {
        QTest::addColumn<bool>("automatic");
        QTest::newRow("Fix") << false;
        QTest::newRow("fixed automatically") << true;
    }

    void soundIsBroughtBack()
    {
        QFETCH(bool, automatic);
        StackFixture f;
        Engine &engine = f.startOnStack();
        f.settings.setBool(SettingsKeys::autoFix, automatic);
        // Starting without the issue proves that what appears later comes from the lost audio.
        QVERIFY(f.settlesOn(false));

        // Still connected for BlueZ, nothing on the server.
        QVERIFY(m_rig->connectWithoutAudio());
        QVERIFY(m_rig->waitFor([](const auto &state) { return state.connected && !state.a2dpUp() && !state.hfpUp(); }));
        // The rule reads the sound server, so the card must be gone there too before detection is
        // worth checking.
        QVERIFY(m_watch->waitFor([&] { return listed(QStringLiteral("cards"), m_names.card).isEmpty(); }));

        if (automatic) {
            QVERIFY(QTest::qWaitFor(
                [&] {
                    // Every poll moves the manual clock on by the settle delay, so the engine's
                    // waiting time passes without real waiting, while the sound server and BlueZ
                    // work in real time.
                    f.clock.advance(Engine::settleDelay);
                    return !engine.log().isEmpty() && !engine.isFixing();
                },
                fixTimeoutMs));
            QCOMPARE(engine.log().value(0).text, fixedLine);
            // An issue that is fixed automatically is not announced; without a notifier the count
            // is 0 as well.
            QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
        } else {
            QVERIFY(f.settlesOn(true));
            // With automatic fixing off the user is told first, and the fix starts only when asked
            // for below.
            QCOMPARE(f.notifier->posts.value(0), qMakePair(ruleId, QStringLiteral("Bluetooth audio connected without sound")));
            auto task = engine.fix(engine.rule(ruleId));
            QVERIFY(finish(task, fixTimeoutMs));
            QCOMPARE(engine.log().value(0).text, fixedLine);
        }
        QVERIFY(!listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty());
        // It was the output when the sound went: it is again.
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.a2dpSink; }));
        QVERIFY(!engine.issues().contains(ruleId));
        // One loss of sound, one fix: a second would mean the issue was found again after the
        // repair.
        QCOMPARE(engine.fixCount(), 1);
    }

    // A headset the user is connecting is left alone until the connection is through.
    void leavesTheUsersConnectionAlone()
    {
        StackFixture f;
        Engine &engine = f.startOnStack();
        QVERIFY(m_rig->disconnect());
        QVERIFY(m_rig->waitFor([](const auto &state) { return !state.connected; }));
        QVERIFY(m_watch->waitFor([&] { return listed(QStringLiteral("cards"), m_names.card).isEmpty(); }));
        engine.refreshDevices();
        // The list comes back from BlueZ in its own time.
        const auto engineHeadset = [&]() -> std::optional<Peer> {
            for (const Peer &peer : engine.devices()) {
                if (peer.address == headset)
                    return peer;
            }
            return std::nullopt;
        };
        // Waits for the engine's own view of the headset, because toggleConnection() below acts on
        // that entry and would disconnect one still marked connected.
        QVERIFY(QTest::qWaitFor([&] { return engineHeadset() && !engineHeadset()->connected; }, 20000));
        QVERIFY(f.settlesOn(false)); // disconnected: nothing to hear

        auto connecting = engine.toggleConnection(*engineHeadset());
        // The coroutine has already run up to its first wait, so the headset is busy without any
        // event being handled.
        QVERIFY(engine.busyDevice() == headset);
        // Forces a check in the middle of the connection, when the headset may be connected with
        // no card yet.
        engine.refresh();
        QVERIFY(!engine.issues().contains(ruleId));
        QVERIFY(finish(connecting, fixTimeoutMs));
        QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty(); }));
        // Once the connection is through, the headset is no longer excused as busy: the issue
        // stays away because the sound is really there.
        QVERIFY(f.settlesOn(false));
    }

private:
    HeadsetNames m_names;
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::ConnectedNoSoundStackTest)
#include "test_connected_no_sound_stack.moc"
