// The device management over the real backends: BlueZ (mocked on the private system
// bus) and logind (mocked), with the fixture's manual clock injected.
#include "engine/engine_fixture.h"

#include "bluetooth/bluez_world.h"
#include "support/dbus_mock_process.h"
#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "session/logind_sleep_watcher.h"
#include "core/settings_keys.h"
#include "rules/mic_codec_rule.h"

#include <QElapsedTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThreadPool>

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {
const QString headset = QStringLiteral("AA:BB:CC:00:01:01");
const QString speaker = QStringLiteral("AA:BB:CC:00:01:02");
const QString loginPath = QStringLiteral("/org/freedesktop/login1");
const QString loginManager = QStringLiteral("org.freedesktop.login1.Manager");

QStringList lines(const HistoryLog &history)
{
    QStringList result;
    for (const auto &entry : history.log())
        result.append(entry.text);
    return result;
}

// How many delay locks on sleep Calmport holds, as logind sees it.
int calmportSleepLocks(const DBusMockProcess &logind)
{
    // The entry names what is locked, by whom and how, so a lock held by another program, or one
    // of a different mode, is not counted.
    return int(logindInhibitors(logind).count(QStringLiteral("sleep/Calmport/delay")));
}
} // namespace

class DevicesSystemTest : public QObject
{
    Q_OBJECT

    struct SystemFixture : EngineFixture
    {
        // The mocked BlueZ comes first, since the Bluetooth system below is built on its backend.
        // That system still runs on the fixture's manual clock: delays and pauses pass when a test
        // advances it, while answers over the bus take real time.
        BluezWorld world;
        BluetoothSystem bluetooth{world.backend(), clock};
        LogindSleepWatcher sleep;
        DBusMockProcess logind{QDBusConnection::SystemBus, QStringLiteral("logind"), QStringLiteral("org.freedesktop.login1")}; // started by the harness

        // Stops the engine and the manager while the Bluetooth system and the sleep watcher
        // declared here still exist; the base that holds them is destroyed later.
        ~SystemFixture() { stop(); }

        DeviceManager &startOnSystem()
        {
            // No audio layer or headsets are handed over, so these tests deal with connections and
            // sleep alone.
            auto d = deps({.bluetooth = &bluetooth});
            engine = std::make_unique<Engine>(std::move(d));
            return startDevices(deviceDeps({.bluetooth = &bluetooth, .sleep = &sleep}));
        }

        bool announce(bool sleeping) const
        {
            // logind sends this signal with true before the machine sleeps and with false once it
            // is back, so one call stands for each half of a sleep.
            return logind.emitSignal(loginPath, loginManager, QStringLiteral("PrepareForSleep"), QStringLiteral("b"), {sleeping});
        }
    };

private Q_SLOTS:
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
        f.startOnSystem();
        // The watcher takes its lock over the bus, which needs a moment. Waiting for it also gives
        // the later check for 0 its meaning: the lock was there and has been released.
        QTRY_COMPARE_WITH_TIMEOUT(calmportSleepLocks(f.logind), 1, calmport::test::eventBoundMs);
        // The log, line by line: what is remembered, what is brought back, BlueZ's answer and
        // how it ended.
        QTest::ignoreMessage(QtInfoMsg, "going to sleep; to reconnect after wake: Headset");
        // These messages are expected before either signal is sent, so none of them can slip by
        // unnoticed.
        QTest::ignoreMessage(QtInfoMsg, "woke up; reconnecting in 10 s: Headset");
        if (refuses)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Connect ") + headset + QStringLiteral(": org.bluez.Error.Failed")));
        else
            QTest::ignoreMessage(QtInfoMsg, qPrintable(QStringLiteral("Connect ") + headset + QStringLiteral(": done")));
        QTest::ignoreMessage(QtInfoMsg, qPrintable(expected.value(0)));

        // Created before the signal is sent, as the answer may arrive as soon as the event loop
        // turns.
        QSignalSpy sleeps(&f.sleep, &SleepWatcher::willSleep);
        QVERIFY(f.announce(true));
        // The headset may be disconnected only after this point. If it dropped earlier, it would
        // not be among the connected devices remembered for the wake.
        QVERIFY(sleeps.wait(calmport::test::eventBoundMs));
        QTRY_COMPARE_WITH_TIMEOUT(calmportSleepLocks(f.logind), 0, calmport::test::eventBoundMs); // released once the snapshot is taken

        // The headset drops while the machine sleeps.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetDeviceConnected"), {headset, false})));
        // The disconnect reaches the backend as a signal over the bus. Going on before it shows
        // could let the wake find the headset still connected and skip it.
        QVERIFY(f.world.seen(headset, false));
        if (refuses)
            QVERIFY(f.world.refuse(headset));

        QSignalSpy wakes(&f.sleep, &SleepWatcher::didWake);
        QVERIFY(f.announce(false));
        QVERIFY(wakes.wait(calmport::test::eventBoundMs));
        QTRY_COMPARE_WITH_TIMEOUT(calmportSleepLocks(f.logind), 1, calmport::test::eventBoundMs); // taken again after resume
        QCOMPARE(f.world.connectCalls(headset), 0);    // nothing before the wake delay
        // Only the wake delay is skipped here; the attempts that follow are real calls to the
        // mocked BlueZ.
        f.clock.advance(DeviceManager::wakeDelay);
        QVERIFY(f.passTimeUntil([&] { return !f.history->log().isEmpty(); })); // the pauses between refused attempts pass
        QCOMPARE(lines(*f.history), expected);
        // BlueZ's own count of the calls: three for a headset that refuses each time, one for a
        // headset that accepts.
        QCOMPARE(f.world.connectCalls(headset), refuses ? 3 : 1);
    }

    void favouriteAlreadyConnectedAfterWakeWritesNothing()
    {
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), true));
        // The headset is a favourite and connected throughout, so on both grounds the wake path
        // looks at it and finds nothing to do.
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset}));
        DeviceManager &manager = f.startOnSystem();
        QSignalSpy wakes(&f.sleep, &SleepWatcher::didWake);
        // Both signals go out back to back. No device changes state in between, so there is no
        // need to wait for the first to be handled.
        QVERIFY(f.announce(true));
        QVERIFY(f.announce(false));
        QVERIFY(wakes.wait(calmport::test::eventBoundMs));
        // Created only after the wake, so that a reload from the start cannot pass for the one at
        // the end of the wake path.
        QSignalSpy devices(&manager, &DeviceManager::devicesChanged);
        f.clock.advance(DeviceManager::wakeDelay);
        QTRY_VERIFY_WITH_TIMEOUT(!devices.isEmpty(), calmport::test::eventBoundMs); // the wake path ran to its end
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(f.world.connectCalls(headset), 0);
    }

    void favouritesAtLaunchWriteOnlySuccesses()
    {
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), false));
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), false));
        // The refusal is set before the start, because the launch restore makes its first attempt
        // soon after it.
        QVERIFY(f.world.refuse(speaker));
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset, speaker}));
        DeviceManager &manager = f.startOnSystem();
        // The restore writes its lines at its end, once the speaker's pauses have passed; the
        // list follows BlueZ meanwhile.
        QVERIFY(f.passTimeUntil([&] { return !f.history->log().isEmpty(); }));
        QCOMPARE(lines(*f.history), QStringList{QStringLiteral("OK - Headset reconnected at launch")});
        QCOMPARE(manager.devices().size(), 2);
        // The refused speaker was tried three times and still left no line, since a failure at
        // launch is not reported.
        QCOMPARE(f.world.connectCalls(speaker), 3);
    }

    void connectToggleOverBlueZ_data()
    {
        // This is both the state BlueZ starts in and the state in the row that is pressed, so it
        // also decides whether the press connects or disconnects.
        QTest::addColumn<bool>("connected");
        QTest::addColumn<QString>("refusal"); // how BlueZ fails the connect: refused, out of range, off
        QTest::addColumn<QString>("line");
        QTest::newRow("connect") << false << QString() << QStringLiteral("OK - Speaker connected");
        QTest::newRow("disconnect") << true << QString() << QStringLiteral("OK - Speaker disconnected");
        QTest::newRow("connect refused") << false << QStringLiteral("refused") << QStringLiteral("Failed - could not connect Speaker");
        QTest::newRow("out of range") << false << QStringLiteral("out of range") << QStringLiteral("Failed - could not connect Speaker (switched off or out of range)");
        QTest::newRow("adapter off") << false << QStringLiteral("off") << QStringLiteral("Failed - could not connect Speaker (the adapter is off)");
    }

    void connectToggleOverBlueZ()
    {
        QFETCH(bool, connected);
        QFETCH(QString, refusal);
        QFETCH(QString, line);
        // An empty refusal means that BlueZ goes along, which is so in the first two rows.
        const bool refused = !refusal.isEmpty();
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), connected));
        // Each refusal is brought about in BlueZ itself and not given to the manager, so the text
        // in brackets has to come from the error that BlueZ answers with.
        if (refusal == QLatin1String("refused"))
            QVERIFY(f.world.refuse(speaker));
        else if (refusal == QLatin1String("out of range"))
            QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetInRange"), {speaker, false})));
        else if (refusal == QLatin1String("off")) {
            // The adapter is switched off and the change awaited before the manager starts, so the
            // connect meets an adapter that is already off.
            auto off = f.world.power().setControllerPowered(false);
            QVERIFY(finish(off, 30000));
        }
        DeviceManager &manager = f.startOnSystem();
        // The pressed row is built by hand, which saves waiting for the list to load first.
        ScopedTask toggle = manager.toggleConnection({speaker, QStringLiteral("Speaker"), connected});
        QVERIFY(finish(toggle, calmport::test::eventBoundMs));
        QCOMPARE(lines(*f.history), QStringList{line});
        const QString verb = connected ? QStringLiteral("disconnect") : QStringLiteral("connect");
        QCOMPARE(f.usage.ofKind(QStringLiteral("connect")), (QList<UsageEvent>{{QStringLiteral("connect"), verb, !refused}}));
        // A refused press leaves the device as it was, a successful one turns it round: a
        // connected speaker must end up disconnected.
        QVERIFY(f.world.seen(speaker, refused ? connected : !connected));
    }

    // The second click waits for the first connection change, then acts on its own device.
    void secondClickWaitsForTheFirst()
    {
        SystemFixture f;
        QVERIFY(f.world.ready());
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), false));
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), true));
        // Half a second of real time, as the mock does not follow the manual clock. It keeps the
        // first connection open while the second click is made.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetConnectDelay"), {speaker, 0.5})));
        DeviceManager &manager = f.startOnSystem();
        ScopedTask first = manager.toggleConnection({speaker, QStringLiteral("Speaker"), false});
        ScopedTask second = manager.toggleConnection({headset, QStringLiteral("Headset"), true});
        // The first connection has only just been asked for, so a second task that was already
        // done would have overtaken it.
        QVERIFY(!second.isReady());
        QVERIFY(finish(first, calmport::test::eventBoundMs));
        QVERIFY(finish(second, calmport::test::eventBoundMs));
        // Newest first: the speaker's line is the lower one, which shows that the disconnect came
        // after the connect had ended.
        QCOMPARE(lines(*f.history), (QStringList{QStringLiteral("OK - Headset disconnected"), QStringLiteral("OK - Speaker connected")}));
        QVERIFY(f.world.seen(speaker, true));
        QVERIFY(f.world.seen(headset, false));
    }

    // Two devices that take seconds to connect are being brought back, one at launch and one
    // after wake (waiting for its turn), while Qt's pool has a single thread: a fix of the
    // microphone rule and a reload of the device list still finish at once, before either
    // device has answered.
    void slowRestoresLeaveFixesAndTheDeviceListFree()
    {
        // Real seconds for each device, well above the one second allowed below: a fix or reload
        // that waited for even one device would take about five and fail.
        constexpr double connectSeconds = 5;
        QThreadPool *pool = QThreadPool::globalInstance();
        const int threads = pool->maxThreadCount();
        // With a single thread, a restore that blocked a pool thread while it waited would hold up
        // any other work given to the pool.
        pool->setMaxThreadCount(1);
        // The pool belongs to the whole process, and a failing check leaves the function early.
        // The guard puts the old limit back on either way out.
        const auto restorePool = qScopeGuard([pool, threads] { pool->setMaxThreadCount(threads); });

        // Outlives the engine, which the fixture stops.
        FakeSoundServer server;
        AudioSystem audio{server};
        const QString builtIn = QStringLiteral("builtin");
        // Gives the rule a microphone to switch to; the headset's own is the default at first.
        server.add(FakeSoundServer::make(DeviceKind::Source, builtIn, QStringLiteral("Built-in Microphone"), AudioDevice::Transport::BuiltIn));
        const QString mic = QStringLiteral("bluez_input.") + headset;
        server.add(FakeSoundServer::make(DeviceKind::Source, mic, QStringLiteral("Headset"), AudioDevice::Transport::Bluetooth, headset));
        server.setDefaultSourceName(mic);
        ManualClock micClock; // the headset's microphone has no card: the rule never waits on it
        // The rule gets a stack of its own with no devices in it, so its fix has no need to ask
        // the slow BlueZ for anything.
        FakeBluetooth micBluetooth{micClock};
        BluetoothSystem micSystem{micBluetooth, micClock};
        Settings micSettings;
        Headsets micHeadsets{audio, micSystem, micClock, micSettings};
        // The real rule, so the fix does its actual work: it changes the default source and names
        // the new input in its line.
        const auto micRule = std::make_shared<MicCodecRule>(audio, micHeadsets, micClock);

        SystemFixture f;
        QVERIFY(f.world.ready());
        // Each device is set up for one of the two restores: the headset is connected and no
        // favourite, so it is brought back after wake; the speaker is away and a favourite, so it
        // is brought back at launch.
        QVERIFY(f.world.addPaired(headset, QStringLiteral("Headset"), true));
        QVERIFY(f.world.addPaired(speaker, QStringLiteral("Speaker"), false));
        // The delays have to be in force before the engine starts, or the first attempt at the
        // speaker could be over at once.
        for (const QString &address : {headset, speaker})
            QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetConnectDelay"), {address, connectSeconds})));
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{speaker}));

        auto d = f.deps({.audio = &audio, .bluetooth = &f.bluetooth});
        d.rules = {micRule};
        f.engine = std::make_unique<Engine>(std::move(d));
        Engine &engine = *f.engine;
        DeviceManager &manager = f.startDevices(f.deviceDeps({.audio = &audio, .bluetooth = &f.bluetooth, .headsets = &micHeadsets, .sleep = &f.sleep}));
        // Once BlueZ has received this call, the launch restore holds the turn. The sleep is
        // announced only then, which makes sure that the wake restore is the one that waits.
        QTRY_COMPARE_WITH_TIMEOUT(f.world.connectCalls(speaker), 1, calmport::test::eventBoundMs); // the launch restore

        QSignalSpy sleeps(&f.sleep, &SleepWatcher::willSleep);
        QVERIFY(f.announce(true));
        QVERIFY(sleeps.wait(calmport::test::eventBoundMs));
        // Dropped after the sleep signal has been handled, so the headset is already remembered
        // when it goes.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetDeviceConnected"), {headset, false})));
        QVERIFY(f.world.seen(headset, false));
        QSignalSpy wakes(&f.sleep, &SleepWatcher::didWake);
        QVERIFY(f.announce(false));
        QVERIFY(wakes.wait(calmport::test::eventBoundMs));
        f.clock.advance(DeviceManager::wakeDelay); // the wake restore waits for the launch one's turn

        QElapsedTimer elapsed;
        elapsed.start();
        // Created just before the reload is asked for, so that changes from the sleep and wake do
        // not count.
        QSignalSpy devices(&manager, &DeviceManager::devicesChanged);
        ScopedTask fixing = engine.fix(micRule);
        manager.refreshDevices();
        // Both have to finish, in either order. The 30 seconds only keep the test from hanging;
        // how fast it really was is judged from the measured time.
        QVERIFY(QTest::qWaitFor([&] { return fixing.isReady() && !devices.isEmpty(); }, 30000));
        // Read before the checks, so that their own time is not counted.
        const qint64 tookMs = elapsed.elapsed();

        // A single line, from the fix: neither restore has reported yet.
        QCOMPARE(lines(*f.history), QStringList{QStringLiteral("Bluetooth mic is lowering sound quality: OK - input switched to Built-in Microphone")});
        QCOMPARE(server.defaultSource(), builtIn);
        // Neither device may be connected at this point. If one were, a quick fix would prove
        // nothing about running beside a slow restore.
        QVERIFY2(f.bluetooth.connectedAddresses().isEmpty(), "both devices were still connecting");
        QVERIFY2(tookMs < 1000, qPrintable(QStringLiteral("the fix and the reload took %1 ms").arg(tookMs)));

        // The restores end one after the other; after wake the speaker is back already.
        QTRY_VERIFY_WITH_TIMEOUT(lines(*f.history).size() == 3, 30000);
        // The oldest of the three lines is the microphone fix, already checked, so only the two
        // newer ones are compared. The headset stands on top because its restore had to wait for
        // the speaker's.
        QCOMPARE(lines(*f.history).mid(0, 2), (QStringList{QStringLiteral("OK - Headset reconnected after wake"), QStringLiteral("OK - Speaker reconnected at launch")}));
    }
};

QTEST_GUILESS_MAIN(DevicesSystemTest)
#include "test_devices_system.moc"
