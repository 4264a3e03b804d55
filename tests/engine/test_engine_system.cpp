// The engine's device management over the real backends: BlueZ (mocked on the private system
// bus) and logind (mocked), with the engine's own clock injected.
#include "engine_fixture.h"

#include "bluetooth/bluez_world.h"
#include "support/dbus_mock_process.h"
#include "support/test_support.h"

#include "bluetooth/bluetooth_system.h"
#include "engine/logind_sleep_watcher.h"
#include "engine/settings_keys.h"

#include <QSignalSpy>
#include <QTest>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {
const QString headset = QStringLiteral("AA:BB:CC:00:01:01");
const QString speaker = QStringLiteral("AA:BB:CC:00:01:02");
// PrepareForSleep is sent from this object path and interface. Both must match logind's own names,
// because a signal from any other path or interface does not match a subscription to logind.
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginManager = QStringLiteral("org.freedesktop.login1.Manager");

// Keeps only the text of each log entry, so an expected list can be written out without ids or
// dates.
QStringList lines(const Engine &engine)
{
    QStringList result;
    for (const auto &entry : engine.log())
        result.append(entry.text);
    return result;
}

// How many delay locks on sleep Calmport holds, as logind sees it.
int calmportSleepLocks(const DBusMockProcess &logind)
{
    // Counts exact matches of what, who and mode joined by slashes, so a block lock or a lock held
    // under another name does not count.
    return int(logindInhibitors(logind).count(QStringLiteral("sleep/Calmport/delay")));
}
} // namespace

// Runs the engine against mocked system services and checks both ends: what the engine logs and
// what the mocks were asked to do. Each test prepares the Bluetooth world and settings first and
// only then starts the engine, since launch itself may already reconnect devices. D-Bus answers
// arrive through the event loop and are waited for, while the engine's delays pass only when the
// test moves the injected clock.
class EngineSystemTest : public QObject
{
    Q_OBJECT

    struct SystemFixture : EngineFixture
    {
        // The order of these members matters: bluetooth is built from world.backend(), so world
        // must be declared before it. The clock comes from the base fixture and therefore exists
        // already.
        BluezWorld world;
        BluetoothSystem bluetooth{world.backend(), clock};
        LogindSleepWatcher sleep;
        DBusMockProcess logind{QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")}; // started by the harness

        // The engine is held by the base fixture, which is destroyed after these members. Stopping
        // here ends its work while bluetooth and sleep, to which it holds plain pointers, still
        // exist.
        ~SystemFixture() { stop(); }

        Engine &startOnSystem()
        {
            // Starts from the base fixture's dependencies and swaps in just the Bluetooth backend
            // and the sleep watcher. Settings, clock and usage recording stay those the tests
            // inspect.
            auto d = deps();
            d.bluetooth = &bluetooth;
            d.sleep = &sleep;
            engine = std::make_unique<Engine>(std::move(d));
            return *engine;
        }

        // True announces that sleep is about to begin, false that the machine has resumed. The
        // result tells whether the signal was sent, not whether the watcher has handled it, so
        // callers wait on a spy as well.
        bool announce(bool sleeping) const
        {
            return logind.emitSignal(loginPath, loginManager, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {sleeping});
        }
    };

private Q_SLOTS:
    // The headset is not a favourite here; it is reconnected because it was connected when sleep
    // began. Three refusals still give a single log line.
    void headsetComesBackAfterWake_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("comes back") << false << QStringList{QStringLiteral("OK - Headset reconnected after wake")};
        QTest::newRow("refuses three times") << true << QStringList{QStringLiteral("Failed - Headset did not reconnect after wake")};
    }

    void headsetComesBackAfterWake()
    {
        QFETCH(bool, refuses);
        QFETCH(QStringList, expected);
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), true));
        Engine &engine = f.startOnSystem();
        // The lock is taken asynchronously. Waiting for it also shows that the watcher has reached
        // logind before sleep is announced.
        QTRY_COMPARE(calmportSleepLocks(f.logind), 1);

        // The spy must exist before the signal is sent, or an early delivery would be missed and
        // wait() would time out.
        QSignalSpy sleeps(&f.sleep, &SleepWatcher::willSleep);
        QVERIFY(f.announce(true));
        QVERIFY(sleeps.wait());
        QTRY_COMPARE(calmportSleepLocks(f.logind), 0); // released once the snapshot is taken

        // The headset drops while the machine sleeps.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetDeviceConnected"), {headset, false})));
        QVERIFY(f.world.seen(headset, false));
        if (refuses)
            QVERIFY(f.world.refuse(headset));

        QSignalSpy wakes(&f.sleep, &SleepWatcher::didWake);
        QVERIFY(f.announce(false));
        QVERIFY(wakes.wait());
        QTRY_COMPARE(calmportSleepLocks(f.logind), 1); // taken again after resume
        QCOMPARE(f.world.connectCalls(headset), 0);    // nothing before the wake delay
        // Moving the clock by exactly the wake delay makes the first attempt due.
        f.clock.advance(Engine::wakeDelay);
        QVERIFY(f.passTimeUntil([&] { return !engine.log().isEmpty(); })); // the pauses between refused attempts pass
        QCOMPARE(lines(engine), expected);
        // Refused: three attempts, then the failure line. Accepted: the first attempt succeeds and
        // no other follows.
        QCOMPARE(f.world.connectCalls(headset), refuses ? 3 : 1);
    }

    void favouriteAlreadyConnectedAfterWakeWritesNothing()
    {
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), true));
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset}));
        Engine &engine = f.startOnSystem();
        QSignalSpy wakes(&f.sleep, &SleepWatcher::didWake);
        QVERIFY(f.announce(true));
        QVERIFY(f.announce(false));
        QVERIFY(wakes.wait());
        // With nothing to log, a device list update is the sign that the wake work is over. The
        // spy starts after the wake signal, so updates from launch are not mistaken for it.
        QSignalSpy devices(&engine, &Engine::devicesChanged);
        f.clock.advance(Engine::wakeDelay);
        QVERIFY(devices.wait()); // the wake path ran to its end
        QVERIFY(engine.log().isEmpty());
        QCOMPARE(f.world.connectCalls(headset), 0);
    }

    // Unlike after a wake, a favourite that cannot be reached at launch leaves no failure line:
    // the headset is logged, the refused speaker is not.
    void favouritesAtLaunchWriteOnlySuccesses()
    {
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), false));
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), false));
        QVERIFY(f.world.refuse(speaker));
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset, speaker}));
        Engine &engine = f.startOnSystem();
        // The device list fills only after the launch attempts, so it serves as the end mark. The
        // refused speaker is still listed, which makes two devices.
        QVERIFY(f.passTimeUntil([&] { return !engine.devices().isEmpty(); })); // the speaker's pauses pass
        QCOMPARE(lines(engine), QStringList{QStringLiteral("OK - Headset reconnected at launch")});
        QCOMPARE(engine.devices().size(), 2);
        QCOMPARE(f.world.connectCalls(speaker), 3);
    }

    void connectToggleOverBlueZ_data()
    {
        QTest::addColumn<bool>("connected");
        QTest::addColumn<bool>("refused");
        QTest::addColumn<QString>("line");
        QTest::newRow("connect") << false << false << QStringLiteral("OK - Speaker connected");
        QTest::newRow("disconnect") << true << false << QStringLiteral("OK - Speaker disconnected");
        QTest::newRow("connect refused") << false << true << QStringLiteral("Failed - could not connect Speaker");
    }

    void connectToggleOverBlueZ()
    {
        QFETCH(bool, connected);
        QFETCH(bool, refused);
        QFETCH(QString, line);
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), connected));
        if (refused)
            QVERIFY(f.world.refuse(speaker));
        Engine &engine = f.startOnSystem();
        // The last field is the state the caller saw, and the engine goes for the opposite: false
        // asks for a connection, true for a disconnection.
        auto toggle = engine.toggleConnection({speaker, QStringLiteral("Speaker"), connected});
        QVERIFY(finish(toggle, 10000));
        QCOMPARE(lines(engine), QStringList{line});
        const QString verb = connected ? QStringLiteral("disconnect") : QStringLiteral("connect");
        // A refused attempt is recorded too, with false as its outcome, so the refused row expects
        // connect, connect, false.
        QCOMPARE(f.usage.ofKind(QStringLiteral("connect")), (QList<UsageEvent>{{QStringLiteral("connect"), verb, !refused}}));
        // A refusal leaves the state as it was, so that row ends disconnected; the other two rows
        // end in the opposite state.
        QVERIFY(f.world.seen(speaker, refused ? connected : !connected));
    }

    void secondClickWhileConnectingIsIgnored()
    {
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), false));
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), true));
        // The delay keeps the first request in flight while the second one is made.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetConnectDelay"), {speaker, 0.5})));
        Engine &engine = f.startOnSystem();
        auto first = engine.toggleConnection({speaker, QStringLiteral("Speaker"), false});
        // The second request names a different device, so the guard covers the whole engine and
        // not one device. It is ready at once, logs nothing and leaves the headset connected.
        auto second = engine.toggleConnection({headset, QStringLiteral("Headset"), true});
        QVERIFY(second.isReady());
        QVERIFY(finish(first, 10000));
        QCOMPARE(lines(engine), QStringList{QStringLiteral("OK - Speaker connected")});
        QVERIFY(f.world.seen(headset, true));
    }
};

QTEST_GUILESS_MAIN(EngineSystemTest)
#include "test_engine_system.moc"
