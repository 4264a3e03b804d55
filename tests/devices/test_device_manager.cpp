/*
 * Runs the device manager against a fake Bluetooth stack, sound server, sleep watcher and login
 * session, and checks what comes out: history lines, usage events, device rows and the number of
 * connection attempts. A test puts the fakes in their starting state, starts the engine and then
 * the manager, and triggers work by a call or a signal. Delays and retry pauses pass on the
 * fixture's manual clock, while results delivered through the event loop are polled for in real
 * time. State that matters at launch, such as favourites and refusals, has to be set before the
 * manager starts, since the restore begins then.
 */
#include "engine/engine_fixture.h"

#include "support/fake_bluetooth.h"
#include "support/fake_sound_server.h"
#include "support/test_support.h"

#include "audio/audio_system.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/headsets.h"
#include "core/favorites.h"
#include "rules/restart_bluetooth_rule.h"
#include "core/settings_keys.h"

#include <QSignalSpy>
#include <QTest>

// Declared for the refusal column, which carries a BluezError from the table into
// toggleWritesLineAndEvent().
Q_DECLARE_METATYPE(calmport::BluezError)

using namespace calmport;
using namespace calmport::test;
using namespace std::chrono_literals;

namespace {
const QString headset = QStringLiteral("AA:BB:CC:DD:EE:01");
const QString speaker = QStringLiteral("AA:BB:CC:DD:EE:02");

// The texts alone, in the log's own order, which is newest first; comparing whole lists also
// catches a line too many.
QStringList lines(const HistoryLog &history)
{
    QStringList result;
    for (const auto &entry : history.log())
        result.append(entry.text);
    return result;
}
} // namespace

class DeviceManagerTest : public QObject
{
    Q_OBJECT

    // An engine and a device manager with a Bluetooth stack, an audio layer and a sleep watcher.
    struct DevicesFixture : EngineFixture
    {
        // Members are built in the order they are declared: the system refers to the stack, and
        // the headsets to the audio layer and the system, so each has to stand after what it
        // takes. The clock and the settings come from the base and exist before all of these.
        FakeBluetooth bluetooth{clock};
        BluetoothSystem system{bluetooth, clock};
        FakeSoundServer server;
        AudioSystem audio{server};
        Headsets headsets{audio, system, clock, settings};
        SleepWatcher sleep;
        FakeSession session;

        DevicesFixture()
        {
            // The headset starts connected and the speaker does not. Tests count on it: toggling
            // the headset means a disconnect, toggling the speaker a connect, and the headset is
            // the first row of the list.
            bluetooth.add({headset, QStringLiteral("Headset"), true});
            bluetooth.add({speaker, QStringLiteral("Speaker"), false});
        }

        // The engine is held by the base, which is destroyed after the members here. Stopping in
        // this destructor ends the work while the fakes it refers to still exist.
        ~DevicesFixture() { stop(); }

        DeviceManager &startWithDevices()
        {
            // Engine and manager are given the same audio, Bluetooth and session objects, so one
            // change to a fake reaches both.
            auto d = deps({.audio = &audio, .bluetooth = &system, .session = &session});
            engine = std::make_unique<Engine>(std::move(d));
            return startDevices(deviceDeps({.audio = &audio, .bluetooth = &system, .headsets = &headsets, .sleep = &sleep, .session = &session}));
        }

        // Built-in mic (whose name is returned) and a Bluetooth headset mic, the headset being
        // the default input.
        QString headsetAsSource(bool withBuiltIn)
        {
            // The name is returned even when no such source is added; the caller that passes false
            // ignores it.
            const QString builtIn = QStringLiteral("builtin");
            if (withBuiltIn)
                server.add(FakeSoundServer::make(DeviceKind::Source, builtIn, QStringLiteral("Built-in Microphone"), AudioDevice::Transport::BuiltIn));
            const QString mic = QStringLiteral("bluez_input.") + headset;
            // The address ties this source to the paired headset, so the microphone and the
            // Bluetooth device can be matched.
            server.add(FakeSoundServer::make(DeviceKind::Source, mic, QStringLiteral("Headset"), AudioDevice::Transport::Bluetooth, headset));
            server.setDefaultSourceName(mic);
            return builtIn;
        }
    };

private Q_SLOTS:
    void toggleWritesLineAndEvent_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<BluezError>("refusal");
        QTest::addColumn<QString>("line");
        QTest::addColumn<QString>("verb");
        QTest::addColumn<bool>("connectedAfter");
        const BluezError none = BluezError::None;
        // The verb follows from the starting state and not from the outcome: the headset is
        // connected, so a press disconnects it. In the refused rows below the speaker was away and
        // stays away, so connectedAfter is false there too.
        QTest::newRow("disconnect") << headset << none << QStringLiteral("OK - Headset disconnected") << QStringLiteral("disconnect") << false;
        QTest::newRow("connect") << speaker << none << QStringLiteral("OK - Speaker connected") << QStringLiteral("connect") << true;
        QTest::newRow("refused, no reason") << speaker << BluezError::Failed << QStringLiteral("Failed - could not connect Speaker") << QStringLiteral("connect") << false;
        QTest::newRow("out of range") << speaker << BluezError::OutOfRange
                                      << QStringLiteral("Failed - could not connect Speaker (switched off or out of range)") << QStringLiteral("connect") << false;
        QTest::newRow("adapter off") << speaker << BluezError::NotReady << QStringLiteral("Failed - could not connect Speaker (the adapter is off)")
                                     << QStringLiteral("connect") << false;
        QTest::newRow("no BlueZ") << speaker << BluezError::NoService << QStringLiteral("Failed - could not connect Speaker (Bluetooth is not running)")
                                  << QStringLiteral("connect") << false;
    }

    void toggleWritesLineAndEvent()
    {
        QFETCH(QString, address);
        QFETCH(BluezError, refusal);
        QFETCH(QString, line);
        QFETCH(QString, verb);
        QFETCH(bool, connectedAfter);
        DevicesFixture f;
        const bool refused = refusal != BluezError::None;
        // With BluezError::None the flag is false and the address goes on accepting. Otherwise the
        // reason decides what stands in brackets in the line: NotReady gives "(the adapter is
        // off)", a plain Failed gives nothing.
        f.bluetooth.refuse(address, refused, refusal);
        DeviceManager &manager = f.startWithDevices();
        manager.refreshDevices();
        // The reload ends through the event loop, so both rows are awaited before one is picked by
        // its index.
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().size(), 2, calmport::test::eventBoundMs);
        // Connected devices come first, which puts the headset at 0 and the speaker at 1.
        const DeviceRow peer = manager.devices().at(address == headset ? 0 : 1);

        // The press and its outcome, one line each.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(verb + u' ' + peer.name + QStringLiteral(" (the user's request)")));
        // Registered before the toggle, because an expected message that never arrives fails the
        // test; this makes the log line part of what is checked.
        QTest::ignoreMessage(QtInfoMsg, qPrintable(line));
        QStringList busy;
        // An empty optional is written down as "nothing", so the end of the busy state can be
        // compared like its start.
        connect(&manager, &DeviceManager::busyDeviceChanged, this, [&] { busy << manager.busyDevice().value_or(QStringLiteral("nothing")); });
        ScopedTask toggle = manager.toggleConnection(peer);
        QVERIFY(finish(toggle));
        // Exactly two changes, also when the connect is refused: a failure has to clear the busy
        // device just as a success does.
        QCOMPARE(busy, (QStringList{address, QStringLiteral("nothing")}));
        QCOMPARE(lines(*f.history), QStringList{line});
        // One event for one press, its last field telling success: a refused speaker connect is
        // recorded as "connect" with false.
        QCOMPARE(f.usage.ofKind(QStringLiteral("connect")), (QList<UsageEvent>{{QStringLiteral("connect"), verb, !refused}}));
        QCOMPARE(f.bluetooth.isConnected(address), connectedAfter);
        // The list is read again, so the row shows the real state.
        const auto shows = [&] {
            const QList<DeviceRow> devices = manager.devices();
            return std::any_of(devices.begin(), devices.end(), [&](const DeviceRow &p) { return p.address == address && p.connected == connectedAfter; });
        };
        QTRY_VERIFY_WITH_TIMEOUT(shows(), calmport::test::eventBoundMs);
    }

    // One connection change at a time: the second press waits for the first to end, then acts
    // on the device it was pressed on.
    void secondToggleWaitsForTheFirst()
    {
        DevicesFixture f;
        DeviceManager &manager = f.startWithDevices();
        // The first connection takes a second of the clock: the second click comes meanwhile.
        f.bluetooth.setConnectDelay(speaker, 1s);
        // The row is written by hand, so the test need not wait for the list. The clock stands
        // still after this, which keeps the first connection open for as long as the test needs.
        ScopedTask first = manager.toggleConnection({speaker, QStringLiteral("Speaker"), false});
        ScopedTask second = manager.toggleConnection({headset, QStringLiteral("Headset"), true});
        // Gives the second press every chance to run on. It must still be waiting afterwards,
        // because what it waits for ends only when the clock moves.
        QCoreApplication::processEvents();
        QVERIFY(!second.isReady());
        QCOMPARE(manager.busyDevice(), std::optional(speaker));
        // Shows that the disconnect has not even been asked of the stack, which the unfinished
        // task alone would not prove.
        QCOMPARE(f.bluetooth.closeCalls(headset), 0);
        // The full delay of the speaker passes at once; its end frees the turn, and the headset's
        // disconnect follows with no further clock time.
        f.clock.advance(1s);
        QVERIFY(finish(first));
        QVERIFY(finish(second));
        // Newest first.
        QCOMPARE(lines(*f.history), (QStringList{QStringLiteral("OK - Headset disconnected"), QStringLiteral("OK - Speaker connected")}));
        QVERIFY(f.bluetooth.isConnected(speaker));
        QVERIFY(!f.bluetooth.isConnected(headset));
    }

    // The window's device manager goes while a connect runs: BlueZ's connection goes on, the
    // manager's part after it never runs, and the next operation gets its turn.
    void connectOutlivingTheManagerTouchesNothingOfIt()
    {
        DevicesFixture f;
        DeviceManager &manager = f.startWithDevices();
        // Holds the connect halfway, leaving a moment in which the manager can be destroyed under
        // it.
        f.bluetooth.setConnectDelay(speaker, 1s);
        ScopedTask connecting = manager.toggleConnection({speaker, QStringLiteral("Speaker"), false});
        QCoreApplication::processEvents();
        QVERIFY(!connecting.isReady());
        // The interlock is the engine's, not the manager's, so it can still be asked about once
        // the manager is gone.
        QVERIFY(f.engine->interlock().isBusy());
        f.devices.reset();
        f.clock.advance(1s);
        // The task has to end even without its manager; one that hung here would keep its turn and
        // block later operations.
        QVERIFY(finish(connecting));
        QVERIFY(f.bluetooth.isConnected(speaker));
        // The outcome line belongs to the manager's part after the connect, so an empty history
        // shows that this part did not run.
        QVERIFY(lines(*f.history).isEmpty());
        QVERIFY(!f.engine->interlock().isBusy());
    }

    // A connect that costs another device its connection is not called OK.
    void connectThatDropsAnotherFails()
    {
        DevicesFixture f;
        DeviceManager &manager = f.startWithDevices();
        // The headset is lost as the speaker comes up. The speaker's own connect succeeds, so the
        // failure can only come from looking at the other devices afterwards.
        f.bluetooth.onConnected = [&] { f.bluetooth.setConnected(headset, false); };
        ScopedTask toggle = manager.toggleConnection({speaker, QStringLiteral("Speaker"), false});
        QVERIFY(finish(toggle));
        QCOMPARE(lines(*f.history), QStringList{QStringLiteral("Failed - Speaker connected, but Headset did not stay connected")});
    }

    // Restart Bluetooth pressed while a reconnect runs waits for it, and counts the headset
    // being reconnected as connected before: it comes back, or the outcome says it did not.
    void restartDuringReconnect_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<QStringList>("expected"); // newest first
        QTest::newRow("comes back") << false
                                    << QStringList{QStringLiteral("Restart Bluetooth: OK - Bluetooth restarted, reconnected Headset"),
                                                   QStringLiteral("OK - Headset reconnected")};
        QTest::newRow("stays away") << true
                                    << QStringList{QStringLiteral("Restart Bluetooth: Failed - Bluetooth restarted, but Headset did not reconnect - is it on and in range?"),
                                                   QStringLiteral("Failed - could not reconnect Headset")};
    }

    void restartDuringReconnect()
    {
        QFETCH(bool, refuses);
        QFETCH(QStringList, expected);
        DevicesFixture f;
        BluetoothPower power{f.bluetooth, f.clock};
        Favorites favorites{f.settings};
        // The rule and the engine are handed this same interlock. With one each, the restart would
        // not notice the running reconnect and would switch the adapter off in the middle of it.
        BluetoothInterlock interlock;
        auto restart = std::make_shared<RestartBluetoothRule>(f.system, power, favorites, interlock, f.clock);
        auto d = f.deps({.bluetooth = &f.system, .interlock = &interlock});
        d.rules = {restart};
        f.engine = std::make_unique<Engine>(std::move(d));
        DeviceManager &manager = f.startDevices(f.deviceDeps({.bluetooth = &f.system}));
        // Three seconds of the manual clock, so the reconnect is certain to be still running when
        // the restart is asked for.
        f.bluetooth.setConnectDelay(headset, 3s);
        f.bluetooth.refuse(headset, refuses);

        // The order of these two calls is the case under test: the reconnect takes the turn first,
        // and the restart queues behind it.
        ScopedTask reconnecting = manager.reconnectDevice({headset, QStringLiteral("Headset"), true});
        ScopedTask restarting = f.engine->fix(restart);
        QCoreApplication::processEvents();
        QVERIFY(!restarting.isReady());
        // The adapter is still on, so the restart is waiting before its first step and not
        // somewhere between off and on.
        QCOMPARE(power.isOn(), true);
        // Time passes until both are done, as the reconnect's delay and any retry pauses stand on
        // the manual clock.
        QVERIFY(f.passTimeUntil([&] { return reconnecting.isReady() && restarting.isReady(); }));
        QCOMPARE(lines(*f.history), expected);
        QCOMPARE(f.bluetooth.isConnected(headset), !refuses);
        // One switch off and one switch on, in this order, whether or not the headset came back.
        QCOMPARE(f.bluetooth.powerRequests(), (QList<bool>{false, true}));
    }

    void favouritesAtLaunchWriteOnlySuccesses()
    {
        DevicesFixture f;
        // Both favourites are away at the start, one willing and one refusing. This has to be in
        // place before the start, which sets off the launch restore.
        f.bluetooth.setConnected(headset, false);
        f.bluetooth.refuse(speaker);
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset, speaker}));
        DeviceManager &manager = f.startWithDevices();
        // The restore writes its lines at its end, once the speaker's pauses have passed; the
        // list follows BlueZ meanwhile.
        QVERIFY(f.passTimeUntil([&] { return !f.history->log().isEmpty(); }));
        QCOMPARE(lines(*f.history), QStringList{QStringLiteral("OK - Headset reconnected at launch")});
        QCOMPARE(manager.devices().size(), 2);
        // Three refused attempts were made for the speaker, yet the history above names the
        // headset alone: at launch a favourite that stays away is not reported.
        QCOMPARE(f.bluetooth.openCalls(speaker), 3);
    }

    void noFavouritesReloadNothingAtLaunch()
    {
        DevicesFixture f;
        // The headset is paired and away but no favourite, so it would be a wrong candidate for
        // the launch restore.
        f.bluetooth.setConnected(headset, false);
        DeviceManager &manager = f.startWithDevices();
        QSignalSpy devices(&manager, &DeviceManager::devicesChanged);
        // That nothing happens can only be seen by letting the event loop run for a while; 50 ms
        // of real time serve for that.
        QTest::qWait(50);
        QCOMPARE(devices.size(), 0);
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(f.bluetooth.openCalls(headset), 0);
    }

    void devicesComeBackTenSecondsAfterWake_data()
    {
        QTest::addColumn<bool>("refuses");
        QTest::addColumn<QStringList>("expected");
        QTest::newRow("comes back") << false << QStringList{QStringLiteral("OK - Headset reconnected after wake")};
        QTest::newRow("refuses three times") << true << QStringList{QStringLiteral("Failed - Headset did not reconnect after wake")};
    }

    void devicesComeBackTenSecondsAfterWake()
    {
        QFETCH(bool, refuses);
        QFETCH(QStringList, expected);
        DevicesFixture f;
        DeviceManager &manager = f.startWithDevices();
        // The log tells what was remembered, what is brought back and how it went.
        QTest::ignoreMessage(QtInfoMsg, "going to sleep; to reconnect after wake: Headset");
        // Messages are expected in the text the log really gets, so the device name and the ten
        // seconds are checked along with it.
        QTest::ignoreMessage(QtInfoMsg, "woke up; reconnecting in 10 s: Headset");
        QTest::ignoreMessage(QtInfoMsg, qPrintable(expected.value(0)));
        // The headset is still connected at this moment, which is what gets it remembered.
        // Dropping it before the signal would leave nothing to bring back.
        Q_EMIT f.sleep.willSleep();
        f.bluetooth.setConnected(headset, false); // dropped during sleep
        f.bluetooth.refuse(headset, refuses);
        Q_EMIT f.sleep.didWake();
        // The delay is checked from both sides: after 9999 ms no attempt has been made, and the
        // next millisecond completes the 10 000 that start the restore.
        f.clock.advance(9999ms);
        QCOMPARE(f.bluetooth.openCalls(headset), 0);
        f.clock.advance(1ms);
        QVERIFY(f.passTimeUntil([&] { return !f.history->log().isEmpty(); }));
        QCOMPARE(lines(*f.history), expected);
        // A refusing headset gets three attempts before the failure is written; a willing one is
        // asked once.
        QCOMPARE(f.bluetooth.openCalls(headset), refuses ? 3 : 1);
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().size(), 2, calmport::test::eventBoundMs);
    }

    // Another login session is in front: its user's devices are not reconnected from here,
    // at launch or after wake; back in front, the engine looks at everything again.
    void inactiveSessionReconnectsNothing()
    {
        DevicesFixture f;
        // Set before the start, so that the launch restore already finds another session in front.
        f.session.active = false;
        f.bluetooth.setConnected(headset, false);
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset}));
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("the favourites at launch not reconnected: another login session is active")));
        DeviceManager &manager = f.startWithDevices();
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().size(), 2, calmport::test::eventBoundMs);
        Q_EMIT f.sleep.willSleep();
        Q_EMIT f.sleep.didWake();
        // Expected only now, as this message is written when the wake delay has run out and the
        // session is looked at, not at the wake signal.
        QTest::ignoreMessage(QtInfoMsg, QRegularExpression(QStringLiteral("before the sleep not reconnected: another login session is active")));
        f.clock.advance(DeviceManager::wakeDelay);
        // Both occasions have passed, launch and wake, and neither led to an attempt.
        QCOMPARE(f.bluetooth.openCalls(headset), 0);
        QVERIFY(f.history->log().isEmpty());

        // Counted from here because the start may have evaluated the rule already; what matters is
        // the one evaluation added by the session coming to the front, once the settle delay has
        // passed.
        const int evaluations = f.mic->state().detectCalls;
        f.session.setActive(true);
        f.clock.advance(Engine::settleDelay);
        QCOMPARE(f.mic->state().detectCalls, evaluations + 1);
    }

    void favouriteConnectedAfterWakeWritesNothing()
    {
        DevicesFixture f;
        // The headset is both a favourite and remembered from before the sleep, but it never
        // drops, so there is nothing to reconnect and nothing to report.
        f.settings.setObject(SettingsKeys::favoriteAddresses, QVariant(QStringList{headset}));
        DeviceManager &manager = f.startWithDevices();
        Q_EMIT f.sleep.willSleep();
        Q_EMIT f.sleep.didWake();
        f.clock.advance(10s);
        QTRY_COMPARE_WITH_TIMEOUT(manager.devices().size(), 2, calmport::test::eventBoundMs); // the wake path has run to its reload
        QVERIFY(f.history->log().isEmpty());
        QCOMPARE(f.bluetooth.openCalls(headset), 0);
    }

    void microphoneBlockSwitchesAtOnce()
    {
        DevicesFixture f;
        // The headset's microphone is the default input before the engine starts, so the block has
        // something to act on the moment it is switched on.
        const QString builtIn = f.headsetAsSource(true);
        DeviceManager &manager = f.startWithDevices();
        QCoreApplication::processEvents(); // the set-up's own audio changes
        // Lets any settle delay from the set-up run out, so that the fixes counted later come from
        // the block and not from the start.
        f.clock.advance(5s);
        QCOMPARE(f.mic->state().fixCalls, 0); // no block yet, and "autoFix" is off

        // Has to be in place before the block is switched on, because the fix runs inside that
        // call. Without it the fake fix would leave the Bluetooth mic as the default.
        f.mic->state().effect = [&] { f.server.setDefaultSourceName(builtIn); }; // as the real fix does
        manager.setBlockBluetoothMic(true);
        // Compared without turning the event loop in between: the fix has begun by the time the
        // setter returns.
        QCOMPARE(f.mic->state().fixCalls, 1);
        QVERIFY(f.settings.boolValue(SettingsKeys::blockMic));
        QTRY_COMPARE_WITH_TIMEOUT(lines(*f.history), QStringList{QStringLiteral("Bluetooth mic is lowering sound quality: OK - done")}, calmport::test::eventBoundMs);

        QCoreApplication::processEvents(); // the switch to the built-in mic draws no further fix
        QCOMPARE(f.mic->state().fixCalls, 1);

        // With the block on, a Bluetooth mic becoming the default is switched at the first
        // change, before any settle delay.
        f.server.add(FakeSoundServer::make(DeviceKind::Source, QStringLiteral("buds"), QStringLiteral("Buds"), AudioDevice::Transport::BluetoothLE));
        // A source with the LE transport counts as a Bluetooth mic as well. The effect set above
        // is still active and switches the default back to the built-in mic.
        f.server.setDefaultSourceName(QStringLiteral("buds"));
        QTRY_COMPARE_WITH_TIMEOUT(f.mic->state().fixCalls, 2, calmport::test::eventBoundMs);
        QCOMPARE(f.clock.pendingSleeps() > 0, true); // the settle is still waiting
    }

    void microphoneBlockNeedsABuiltInMic()
    {
        DevicesFixture f;
        f.headsetAsSource(false);
        DeviceManager &manager = f.startWithDevices();
        // The Bluetooth mic is the only input here, so the block has nothing to switch to and must
        // leave it alone.
        manager.setBlockBluetoothMic(true);
        // An audio change after the block is on gives the manager a second occasion to act; the
        // short wait lets it be handled before the count is read.
        f.server.announce();
        QTest::qWait(20);
        QCOMPARE(f.mic->state().fixCalls, 0);
        QVERIFY(f.history->log().isEmpty());
    }

    // An LE Audio headset whose BlueZ keeps LE Audio off says so while the server has nothing
    // for it; a card (its A2DP) shows what it does instead.
    void leAudioOffLine_data()
    {
        QTest::addColumn<bool>("leAudioOff");
        QTest::addColumn<bool>("card");
        QTest::addColumn<QString>("mode");
        const QString off = QStringLiteral("No sound: LE Audio is off in BlueZ");
        // The three rows separate the two conditions: the line needs LE Audio off and no card.
        // With a card its active profile speaks, here A2DP as "High quality", and with LE Audio on
        // the mode stays empty.
        QTest::newRow("off, no card") << true << false << off;
        QTest::newRow("off, a card") << true << true << QStringLiteral("High quality");
        QTest::newRow("on, no card") << false << false << QString();
    }

    void leAudioOffLine()
    {
        QFETCH(bool, leAudioOff);
        QFETCH(bool, card);
        DevicesFixture f;
        PairedDevice buds{QStringLiteral("AA:BB:CC:DD:EE:03"), QStringLiteral("Buds"), true};
        buds.leAudioOff = leAudioOff;
        f.bluetooth.add(buds);
        if (card)
            f.server.addCard({QStringLiteral("bluez_card.3"), buds.address, QStringLiteral("a2dp-sink"),
                              {{QStringLiteral("a2dp-sink"), QStringLiteral("High Fidelity Playback (A2DP Sink)"), 1, true, ProfileKind::A2dp}}});
        DeviceManager &manager = f.startWithDevices();
        manager.refreshDevices();
        // An optional keeps a missing row apart from a row with an empty mode, which is the
        // expected result of the last case.
        const auto shown = [&] {
            const QList<DeviceRow> all = manager.devices();
            const auto found = std::find_if(all.cbegin(), all.cend(), [&](const DeviceRow &peer) { return peer.address == buds.address; });
            return found == all.cend() ? std::optional<DeviceRow>() : std::optional<DeviceRow>(*found);
        };
        QTRY_VERIFY(shown());
        QTEST(shown()->mode, "mode");
    }

    void restartFixReloadsTheDeviceList_data()
    {
        QTest::addColumn<bool>("restart");
        QTest::newRow("restart-bluetooth") << true;
        // The counter case: a fix that does not touch Bluetooth must not cause a reload.
        QTest::newRow("reselect-output") << false;
    }

    void restartFixReloadsTheDeviceList()
    {
        QFETCH(bool, restart);
        DevicesFixture f;
        DeviceManager &manager = f.startWithDevices();
        // Created after the start and before the fix, so the reload that follows the fix is
        // counted.
        QSignalSpy devices(&manager, &DeviceManager::devicesChanged);
        // Both choices are cast to a pointer to the base Rule, giving the conditional one type to
        // return.
        ScopedTask run = f.engine->fix(restart ? std::static_pointer_cast<const Rule>(f.restart) : std::static_pointer_cast<const Rule>(f.reselect));
        QVERIFY(finish(run));
        // A reload is polled for and must come exactly once; its absence is shown by 50 ms without
        // the signal.
        if (restart)
            QTRY_COMPARE_WITH_TIMEOUT(devices.size(), 1, calmport::test::eventBoundMs);
        else
            QVERIFY(!devices.wait(50));
    }
};

QTEST_GUILESS_MAIN(DeviceManagerTest)
#include "test_device_manager.moc"
