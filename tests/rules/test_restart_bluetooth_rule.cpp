/*
 * Runs the Bluetooth restart rule against a fake Bluetooth stack on a manual clock, so waits of
 * several seconds cost no real time and can be checked to the millisecond. Each test sets up
 * devices, favourites and adapters in a fresh world and lets the rule run. It then compares the
 * outcome text with the state left in the fake, such as which devices are connected or which power
 * requests an adapter received. The setup has to come before the run, because the rule acts on
 * what it finds when it starts. One test steps the clock by hand instead, to look at the rule in
 * the middle of its pause.
 */
#include "rule_run.h"

#include "support/fake_bluetooth.h"
#include "support/manual_clock.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "core/favorites.h"
#include "core/settings.h"
#include "rules/restart_bluetooth_rule.h"

#include <QTest>

using namespace Qt::StringLiterals;

namespace calmport::test {
namespace {
using Power = FakeBluetooth::PowerBehaviour;

// Keyed by device name, so the data rows can use names while the fake is driven by address. QMap
// iterates in key order: Headphones, Keyboard, Speaker.
const QMap<QString, QString> addressOf{
    {QStringLiteral("Headphones"), QStringLiteral("AA:BB:CC:00:00:01")},
    {QStringLiteral("Speaker"), QStringLiteral("AA:BB:CC:00:00:02")},
    {QStringLiteral("Keyboard"), QStringLiteral("AA:BB:CC:00:00:03")},
};
} // namespace

// Qt Test runs the private slots as tests, takes the rows of a test from the slot with the same
// name plus _data, and calls init() and cleanup() around each row.
class RestartBluetoothRuleTest final : public QObject
{
    Q_OBJECT

private:
    // Members are built in the order declared and destroyed in reverse. Each one takes references
    // to those above it, so the clock and the fake must stay first and the rule last.
    struct World
    {
        ManualClock clock;
        FakeBluetooth bluetooth{clock};
        BluetoothSystem system{bluetooth, clock};
        BluetoothPower power{bluetooth, clock};
        Settings settings;
        Favorites favorites{settings};
        BluetoothInterlock interlock;
        RestartBluetoothRule rule{system, power, favorites, interlock, clock};
    };
    // Rebuilt for each row, so connections, favourites, requests and elapsed time do not carry
    // over.
    std::unique_ptr<World> world;

private Q_SLOTS:
    void init()
    {
        world = std::make_unique<World>();
        // All three devices start out known but not connected; a row connects the ones it needs.
        for (auto it = addressOf.cbegin(); it != addressOf.cend(); ++it)
            world->bluetooth.add({it.value(), it.key(), false});
    }
    void cleanup() { world.reset(); }

    void isAManualRuleThatIsNeverDetected()
    {
        QCOMPARE(world->rule.id(), QStringLiteral("restart-bluetooth"));
        QCOMPARE(world->rule.title(), QStringLiteral("Restart Bluetooth"));
        QVERIFY(world->rule.isManual());
        // With a device connected there is something a restart could act on, and detect() must
        // still report nothing.
        world->bluetooth.setConnected(addressOf.value(QStringLiteral("Headphones")), true);
        QVERIFY(!world->rule.detect());
    }

    void fix_data()
    {
        // The rows vary who was there before, who returns and how the adapter behaves. A device to
        // bring back is one that was connected or is a favourite, and these two lists may differ.
        QTest::addColumn<QStringList>("connected");   // before the restart
        QTest::addColumn<QStringList>("favorites");
        QTest::addColumn<QStringList>("comeBackAlone"); // reconnect by themselves once the controller is on
        QTest::addColumn<QStringList>("refusing");
        QTest::addColumn<Power>("power");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QStringList>("texts"); // any one of them
        QTest::addColumn<QStringList>("connectedAtEnd");
        // The expected times add up: 2 s for the pause while off, 3 s more when there are devices
        // to bring back, and 4 s more for each one that refuses. Two refusing devices thus give 2
        // + 3 + 2 * 4 = 13.
        QTest::addColumn<int>("seconds"); // waited on the clock

        const QString headphones = QStringLiteral("Headphones");
        const QString speaker = QStringLiteral("Speaker");
        const QString keyboard = QStringLiteral("Keyboard");

        QTest::newRow("nothing to bring back") << QStringList{} << QStringList{} << QStringList{} << QStringList{} << Power::Normal << true
                                               << QStringList{QStringLiteral("Bluetooth restarted (no devices were connected before and no favorites, nothing to reconnect)")}
                                               << QStringList{} << 2;
        QTest::newRow("back by themselves") << QStringList{headphones} << QStringList{} << QStringList{headphones} << QStringList{} << Power::Normal << true
                                            << QStringList{QStringLiteral("Bluetooth restarted, all devices are back")} << QStringList{headphones} << 5;
        QTest::newRow("brought back by the fix") << QStringList{headphones} << QStringList{} << QStringList{} << QStringList{} << Power::Normal << true
                                                 << QStringList{QStringLiteral("Bluetooth restarted, reconnected Headphones")} << QStringList{headphones} << 5;
        // Headphones was connected and returns, while Speaker is a favourite that refuses. One
        // missing device is enough for a failed outcome, and the text names just that one: 2 + 3 +
        // 4 = 9 s.
        QTest::newRow("favourite switched off, another one back")
            << QStringList{headphones} << QStringList{speaker} << QStringList{} << QStringList{speaker} << Power::Normal << false
            << QStringList{QStringLiteral("Bluetooth restarted, but Speaker did not reconnect - is it on and in range?")} << QStringList{headphones} << 9;
        // The order in which the two favourites are named is not part of the contract, so both
        // orders are accepted.
        QTest::newRow("two that fail") << QStringList{} << QStringList{speaker, keyboard} << QStringList{} << QStringList{speaker, keyboard} << Power::Normal
                                       << false
                                       << QStringList{QStringLiteral("Bluetooth restarted, but Speaker, Keyboard did not reconnect - is it on and in range?"),
                                                      QStringLiteral("Bluetooth restarted, but Keyboard, Speaker did not reconnect - is it on and in range?")}
                                       << QStringList{} << 13;
        // The rule gives up after 10 s without reaching the reconnect step: Headphones never lost
        // its connection, and the favourite Speaker is still not connected at the end.
        QTest::newRow("will not switch off") << QStringList{headphones} << QStringList{speaker} << QStringList{} << QStringList{} << Power::IgnoresOff << false
                                             << QStringList{QStringLiteral("could not turn Bluetooth off")} << QStringList{headphones} << 10;
        // The 2 s pause is followed by 10 s of waiting for the adapter to come on. Headphones is
        // lost with the adapter, so nothing is connected at the end.
        QTest::newRow("will not come back on") << QStringList{headphones} << QStringList{} << QStringList{} << QStringList{} << Power::StaysOff << false
                                               << QStringList{QStringLiteral("Bluetooth did not turn back on - enable it in your Bluetooth settings")}
                                               << QStringList{} << 12;
    }

    void fix()
    {
        QFETCH(QStringList, connected);
        QFETCH(QStringList, favorites);
        QFETCH(QStringList, comeBackAlone);
        QFETCH(QStringList, refusing);
        QFETCH(Power, power);
        QFETCH(bool, fixed);
        QFETCH(QStringList, texts);
        QFETCH(QStringList, connectedAtEnd);
        QFETCH(int, seconds);
        FakeBluetooth &bluetooth = world->bluetooth;
        for (const QString &name : connected)
            bluetooth.setConnected(addressOf.value(name), true);
        // Favourites are empty in a new world, so one toggle adds the device; a name listed twice
        // would be removed again.
        for (const QString &name : favorites)
            world->favorites.toggle(addressOf.value(name));
        for (const QString &name : comeBackAlone)
            bluetooth.setReconnectsOnPowerOn(addressOf.value(name));
        for (const QString &name : refusing)
            bluetooth.refuse(addressOf.value(name));
        // Set before the run, because it decides how the fake answers the rule's off and on
        // requests.
        bluetooth.setPowerBehaviour(power);

        // Read just before the run, so the difference at the end is the time the rule itself
        // waited.
        const QDateTime start = world->clock.now();
        RuleRun run;
        QVERIFY(run.run(world->rule, world->clock));
        QCOMPARE(run.outcome.isFixed(), fixed);
        // The text received is passed as the failure message, since the check alone would show
        // just that no accepted text matched.
        QVERIFY2(texts.contains(run.outcome.text), qPrintable(run.outcome.text));
        QStringList nowConnected;
        for (auto it = addressOf.cbegin(); it != addressOf.cend(); ++it) {
            if (bluetooth.isConnected(it.value()))
                nowConnected.append(it.key());
        }
        // A row may list names in any order while the map yields them by key, so both lists are
        // sorted before the comparison.
        connectedAtEnd.sort();
        nowConnected.sort();
        QCOMPARE(nowConnected, connectedAtEnd);
        // An exact match, so a wait that grows or shrinks fails too: a row with 9 needs 9000 ms.
        QCOMPARE(start.msecsTo(world->clock.now()), seconds * 1000);
    }

    // A USB dongle beside the built-in adapter: the adapters the devices are on are restarted,
    // one switched off is left off, and each says how it went.
    void severalAdapters_data()
    {
        // Adapters are given by short name, such as hci0, and the test adds the path in front.
        // hci0 is the built-in adapter and hci1 the dongle.
        QTest::addColumn<QStringList>("switchedOff"); // by the user, before
        QTest::addColumn<QStringList>("onDongle");    // the other devices are on the built-in adapter
        QTest::addColumn<QStringList>("connected");
        QTest::addColumn<QString>("staysOff");        // an adapter that does not come back on
        QTest::addColumn<QList<bool>>("builtInRequests");
        QTest::addColumn<QList<bool>>("dongleRequests");
        QTest::addColumn<bool>("fixed");
        QTest::addColumn<QStringList>("texts"); // any one of them

        const QString headphones = QStringLiteral("Headphones");
        const QString speaker = QStringLiteral("Speaker");
        // An empty list means the adapter was never asked to change; offOn means asked to go off
        // and then on, once each and in that order.
        const QList<bool> none, offOn{false, true};
        QTest::newRow("devices on the dongle, built-in adapter switched off") << QStringList{u"hci0"_s} << QStringList{headphones} << QStringList{headphones}
                                                                              << QString() << none << offOn << true
                                                                              << QStringList{u"Bluetooth restarted, reconnected Headphones"_s};
        // Both adapters are on, but the connected device is on the dongle, so hci0 gets no
        // request. With a single adapter restarted, the text carries no adapter names.
        QTest::newRow("devices on the dongle only") << QStringList{} << QStringList{headphones, speaker} << QStringList{headphones} << QString() << none
                                                    << offOn << true << QStringList{u"Bluetooth restarted, reconnected Headphones"_s};
        QTest::newRow("devices on both") << QStringList{} << QStringList{speaker} << QStringList{headphones, speaker} << QString() << offOn << offOn << true
                                         << QStringList{u"hci0: restarted; hci1: restarted; reconnected Headphones, Speaker"_s,
                                                        u"hci0: restarted; hci1: restarted; reconnected Speaker, Headphones"_s};
        // The dongle receives both requests but stays off, so its list is still offOn. Headphones
        // returns on hci0, yet the outcome counts as failed because hci1 and Speaker did not come
        // back.
        QTest::newRow("the dongle does not come back on") << QStringList{} << QStringList{speaker} << QStringList{headphones, speaker} << u"hci1"_s << offOn
                                                          << offOn << false
                                                          << QStringList{u"hci0: restarted; hci1: Bluetooth did not turn back on - enable it in your "
                                                                         u"Bluetooth settings; Speaker did not reconnect - is it on and in range?"_s};
        // With nothing switched on to choose from, hci0 alone is restarted and ends up on,
        // although it was off before. It gets the off request as well, and hci1 is left off.
        QTest::newRow("every adapter switched off: the first, as with one") << QStringList{u"hci0"_s, u"hci1"_s} << QStringList{} << QStringList{}
                                                                           << QString() << offOn << none << true
                                                                           << QStringList{u"Bluetooth restarted (no devices were connected before "
                                                                                          u"and no favorites, nothing to reconnect)"_s};
        // Both devices are known on hci0 but neither is connected or a favourite, so they do not
        // narrow the choice and the dongle is restarted too.
        QTest::newRow("no devices: every adapter that is on") << QStringList{} << QStringList{} << QStringList{} << QString() << offOn << offOn << true
                                                              << QStringList{u"hci0: restarted; hci1: restarted; no devices were connected before and "
                                                                             u"no favorites, nothing to reconnect"_s};
    }

    void severalAdapters()
    {
        QFETCH(QStringList, switchedOff);
        QFETCH(QStringList, onDongle);
        QFETCH(QStringList, connected);
        QFETCH(QString, staysOff);
        // init() has already added the devices without naming an adapter. A new world lets them be
        // placed on the adapter the row asks for, and leaves Keyboard out.
        world = std::make_unique<World>();
        FakeBluetooth &bluetooth = world->bluetooth;
        const QString dongle = QStringLiteral("/org/bluez/hci1");
        // The dongle must exist before devices are added to it.
        bluetooth.addController(dongle);
        for (const QString &name : {QStringLiteral("Headphones"), QStringLiteral("Speaker")})
            bluetooth.add({addressOf.value(name), name, connected.contains(name)}, onDongle.contains(name) ? dongle : FakeBluetooth::firstController);
        // This stands for the user's own switch: the first row turns hci0 off here and still
        // expects no power requests for it.
        for (const QString &name : switchedOff)
            bluetooth.setControllerOn(u"/org/bluez/"_s + name, false);
        // Applies to the named adapter alone, so the other one still restarts normally.
        if (!staysOff.isEmpty())
            bluetooth.setPowerBehaviour(Power::StaysOff, u"/org/bluez/"_s + staysOff);

        RuleRun run;
        QVERIFY(run.run(world->rule, world->clock));
        // QTEST compares with the named column of the current row, which is why these columns are
        // not fetched above.
        QTEST(run.outcome.isFixed(), "fixed");
        QFETCH(QStringList, texts);
        QVERIFY2(texts.contains(run.outcome.text), qPrintable(run.outcome.text));
        QTEST(bluetooth.powerRequests(FakeBluetooth::firstController), "builtInRequests");
        QTEST(bluetooth.powerRequests(dongle), "dongleRequests");
        // The dongle ends up off in two cases: the user had switched it off, or it does not come
        // back on.
        QCOMPARE(bluetooth.isControllerPowered(dongle), !(switchedOff.contains(u"hci1"_s) || staysOff == u"hci1"_s));
        // Off at the end just when hci0 alone was switched off. With both switched off the lists
        // differ, so the built-in adapter is expected to be on, as it is the one restarted then.
        QCOMPARE(bluetooth.isControllerPowered(FakeBluetooth::firstController), switchedOff != QStringList{u"hci0"_s});
    }

    // Without the service or an adapter there is nothing to switch: the outcome says which, at
    // once, and no power request goes out.
    void nothingToSwitch_data()
    {
        QTest::addColumn<bool>("serviceRuns");
        QTest::addColumn<QString>("text");
        QTest::newRow("no Bluetooth service") << false << u"the Bluetooth service is not running - nothing was restarted"_s;
        QTest::newRow("no adapter") << true << u"no Bluetooth adapter found - nothing was restarted"_s;
    }

    void nothingToSwitch()
    {
        QFETCH(bool, serviceRuns);
        FakeBluetooth &bluetooth = world->bluetooth;
        // A connected device and a favourite give the rule something to bring back, so the early
        // end cannot be due to having nothing to reconnect.
        bluetooth.setConnected(addressOf.value(u"Headphones"_s), true);
        world->favorites.toggle(addressOf.value(u"Speaker"_s));
        // Each row takes away one thing: the adapters while the service runs, or the service
        // itself.
        if (serviceRuns)
            bluetooth.removeControllers();
        else
            bluetooth.setServiceRuns(false);
        const QDateTime start = world->clock.now();
        RuleRun run;
        QVERIFY(run.run(world->rule, world->clock));
        QVERIFY(!run.outcome.isFixed());
        QTEST(run.outcome.text, "text");
        // Not a millisecond may pass on the clock: the rule has to notice the lack before its
        // first wait.
        QCOMPARE(start.msecsTo(world->clock.now()), 0);
    }

    void fixPausesOnTheClockAndResumesHere()
    {
        // Declared before the task that writes to it, so it is destroyed after the task.
        RuleRun run;
        ScopedTask task = RuleRun::fix(world->rule, run);
        // Off, and waiting out the pause without holding this or any other thread.
        QVERIFY(!task.isReady());
        // One pending sleep shows that the rule is suspended on the manual clock, after the off
        // request and before the on request.
        QCOMPARE(world->clock.pendingSleeps(), 1);
        QCOMPARE(world->bluetooth.powerRequests(), QList<bool>{false});

        // Two seconds cover the whole run here: no device is connected or a favourite, so no
        // reconnect wait follows the pause.
        world->clock.advance(std::chrono::seconds(2));
        QVERIFY(finish(task));
        QCOMPARE(world->bluetooth.powerRequests(), (QList<bool>{false, true}));
        // After the pause the rule must continue on the thread that started it, here the test's
        // own.
        QCOMPARE(run.resumedOn, QThread::currentThread());
        QVERIFY(run.outcome.isFixed());
    }
};

} // namespace calmport::test

// Supplies a main() with an event loop but no GUI, so the test needs no display.
QTEST_GUILESS_MAIN(calmport::test::RestartBluetoothRuleTest)
#include "test_restart_bluetooth_rule.moc"
