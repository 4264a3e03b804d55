// A headset that BlueZ calls connected while the sound server has nothing for it, on the real
// sound server's Bluetooth support and the simulated BlueZ: PulseAudio, then PipeWire.
#include "support/bluetooth_audio_rig.h"
#include "support/dbus_mock_process.h"
#include "support/headset_names.h"
#include "support/pactl_watch.h"
#include "support/sound_server.h"
#include "support/stack_engine.h"
#include "support/test_support.h"

#include "core/settings_keys.h"
#include "bluetooth/busy_device.h"
#include "rules/connected_no_sound_rule.h"
#include "session/logind_session_watcher.h"

#include <QTest>

#include <chrono>
#include <optional>

using namespace std::chrono_literals;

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

struct StackFixture : StackEngine
{
    std::shared_ptr<ConnectedNoSoundRule> rule; // made with the engine

    // The device manager, the engine and their work end before the device they share.
    ~StackFixture() { stop(); }

    // `watcher`: the login session the rule and the engine follow.
    Engine &startOnStack(SessionWatcher *watcher = nullptr)
    {
        session = watcher;
        rule = std::make_shared<ConnectedNoSoundRule>(audio, bluetooth, *headsets, followedSession(), doubles.busy, Clock::system());
        return StackEngine::startOnStack({rule, reselect, restart});
    }

    bool settlesOn(bool present) { return StackEngine::settlesOn(ruleId, present); }

    // Moves the settle delay on until an automatic fix has written its line.
    bool settlesIntoAFix()
    {
        return QTest::qWaitFor(
            [&] {
                clock.advance(Engine::settleDelay);
                return !history->log().isEmpty() && !engine->isFixing();
            },
            fixTimeoutMs);
    }
};

} // namespace

class ConnectedNoSoundStackTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase()
    {
        m_names = HeadsetNames::of(headset);
        m_watch = std::make_unique<PactlWatch>();
        m_rig = std::make_unique<BluetoothAudioRig>(headset);
        bool connected = m_rig->state().connected;
        connect(m_rig.get(), &BluetoothAudioRig::changed, this, [this, connected]() mutable {
            m_drops += connected && !m_rig->state().connected;
            connected = m_rig->state().connected;
        });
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
        QVERIFY(f.settlesOn(false));

        QVERIFY(goSilent());

        if (automatic) {
            QVERIFY(f.settlesIntoAFix());
            QCOMPARE(f.history->log().value(0).text, fixedLine);
            QCOMPARE(f.notifier ? f.notifier->posts.size() : 0, 0);
        } else {
            QVERIFY(f.settlesOn(true));
            QCOMPARE(f.notifier->posts.value(0), qMakePair(ruleId, QStringLiteral("Bluetooth audio connected without sound")));
            calmport::test::ScopedTask task = engine.fix(engine.rule(ruleId));
            QVERIFY(finish(task, fixTimeoutMs));
            QCOMPARE(f.history->log().value(0).text, fixedLine);
        }
        QVERIFY(!listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty());
        // It was the output when the sound went: it is again.
        QVERIFY(m_watch->waitFor([&] { return defaultName(QStringLiteral("sink")) == m_names.a2dpSink; }));
        QVERIFY(!engine.issues().contains(ruleId));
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
        f.devices->refreshDevices();
        // The list comes back from BlueZ in its own time.
        const auto engineHeadset = [&]() -> std::optional<DeviceRow> {
            for (const DeviceRow &peer : f.devices->devices()) {
                if (peer.address == headset)
                    return peer;
            }
            return std::nullopt;
        };
        QVERIFY(QTest::qWaitFor([&] { return engineHeadset() && !engineHeadset()->connected; }, calmport::test::eventBoundMs));
        QVERIFY(f.settlesOn(false)); // disconnected: nothing to hear

        const auto stackBefore = f.bluetooth.pairedDevice(headset);
        ScopedTask connecting = f.devices->toggleConnection(*engineHeadset());
        // Says why when it fails: what the stack saw before the click and what the click wrote.
        QStringList seen{QStringLiteral("stack before: ")
                         + (!stackBefore ? QStringLiteral("absent") : stackBefore->connected ? QStringLiteral("connected") : QStringLiteral("disconnected"))};
        for (const LogEntry &entry : f.history->log())
            seen.append(entry.text);
        QVERIFY2(f.devices->busyDevice() == headset, qPrintable(seen.join(QStringLiteral("; "))));
        engine.refresh();
        QVERIFY(!engine.issues().contains(ruleId));
        QVERIFY(finish(connecting, fixTimeoutMs));
        QVERIFY(m_watch->waitFor([&] { return !listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty(); }));
        QVERIFY(f.settlesOn(false));
    }

    // BlueZ answers the fix's A2DP request with InProgress (the server is asking for the
    // profiles itself): the fix waits for the card instead of reconnecting.
    void streamStillComingIsWaitedFor()
    {
        StackFixture f;
        Engine &engine = f.startOnStack();
        QVERIFY(f.settlesOn(false));
        QVERIFY(goSilent());
        QVERIFY(m_rig->answerProfileInProgress(2s));
        const int before = m_drops;
        QVERIFY(f.settlesOn(true));
        calmport::test::ScopedTask task = engine.fix(engine.rule(ruleId));
        QVERIFY(finish(task, fixTimeoutMs));
        QCOMPARE(f.history->log().value(0).text, fixedLine);
        QVERIFY(!listed(QStringLiteral("sinks"), m_names.a2dpSink).isEmpty());
        QCOMPARE(m_drops - before, 0);
    }

    // In a login session that is not the active one a headset without a card here is no fault:
    // nothing is detected and nothing reconnected, while a rule that is not told about the
    // session sees the silent headset. Back in front, it is fixed as usual.
    void anotherSessionLeavesItAlone()
    {
        DBusMockProcess logind(QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1"));
        QVERIFY(logind.start());
        QVERIFY(!addLogindSession(logind, QStringLiteral("c2"), false).isEmpty());
        LogindSessionWatcher session(QDBusConnection::systemBus(), QStringLiteral("c2"));
        QTRY_VERIFY_WITH_TIMEOUT(!session.isActive(), calmport::test::eventBoundMs);
        StackFixture f;
        Engine &engine = f.startOnStack(&session);
        f.settings.setBool(SettingsKeys::autoFix, true);
        const ConnectedNoSoundRule unaware(f.audio, f.bluetooth, *f.headsets, f.doubles.session, f.doubles.busy, Clock::system());

        QVERIFY(goSilent());
        const int before = m_drops;
        QVERIFY(QTest::qWaitFor([&] { return unaware.detect(); }, 30000));
        f.clock.advance(Engine::settleDelay);
        engine.refresh();
        QVERIFY(!engine.issues().contains(ruleId));
        QVERIFY(f.history->log().isEmpty());
        QVERIFY(listed(QStringLiteral("cards"), m_names.card).isEmpty());
        QCOMPARE(m_drops - before, 0);

        QVERIFY(setLogindSessionActive(logind, QStringLiteral("c2"), true));
        QTRY_VERIFY_WITH_TIMEOUT(session.isActive(), calmport::test::eventBoundMs);
        // The server is given the headset's first seconds again, then the engine's settle ends.
        QVERIFY(QTest::qWaitFor([&] { return f.rule->detect(); }, 30000));
        QVERIFY(f.settlesIntoAFix());
        QCOMPARE(f.history->log().value(0).text, fixedLine);
    }

private:
    // Still connected for BlueZ, nothing on the server.
    bool goSilent()
    {
        return m_rig->connectWithoutAudio() && m_rig->waitFor([](const auto &state) { return state.connected && !state.a2dpUp() && !state.hfpUp(); })
            && m_watch->waitFor([&] { return listed(QStringLiteral("cards"), m_names.card).isEmpty(); });
    }

    HeadsetNames m_names;
    std::unique_ptr<PactlWatch> m_watch;
    std::unique_ptr<BluetoothAudioRig> m_rig;
    int m_drops = 0; // times the headset was disconnected
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::ConnectedNoSoundStackTest)
#include "test_connected_no_sound_stack.moc"
