// What only the BlueZ backend does: reading BlueZ's objects, its errors, its announcements,
// and staying readable while a connection is being made.
#include "bluez_world.h"

#include "support/manual_clock.h"
#include "support/test_support.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "core/favorites.h"
#include "core/settings.h"
#include "rules/restart_bluetooth_rule.h"

#include <QCoreApplication>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusVariant>
#include <QRegularExpression>
#include <QTest>
#include <QThread>

namespace calmport::test {
namespace {
const QString headphones = QStringLiteral("AA:BB:CC:00:00:04");
const QString speaker = QStringLiteral("AA:BB:CC:00:00:05");
const QString devicePath = QStringLiteral("/org/bluez/hci0/dev_AA_BB_CC_00_00_04");

// Blocks for up to five seconds and hands back whatever came, an error message included, so the
// caller has to check the reply's type.
QDBusMessage callMock(const QString &path, const QString &interface, const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), path, interface, method);
    call.setArguments(arguments);
    return QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
}

// Runs the fix and notes the thread it resumed on.
QCoro::Task<> runFix(const Rule &rule, FixOutcome &outcome, QThread *&resumedOn)
{
    // The outcome and the thread are written through references, so both variables must outlive
    // the task.
    outcome = co_await rule.fix();
    // Read after the co_await, so it is the thread the coroutine was resumed on and not the one
    // that started it.
    resumedOn = QThread::currentThread();
}
} // namespace

// Every test works on a BluezWorld of its own, changed through control calls to the simulated
// BlueZ. What the backend makes of a change reaches it through the event loop, so many checks poll
// or wait on a signal instead of reading once.
class BluezBackendTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // Qt Test runs this before every test function and again for each data row, so no row sees the
    // devices or delays of the one before.
    void init()
    {
        m_world = std::make_unique<BluezWorld>();
        QVERIFY(m_world->ready());
    }
    void cleanup() { m_world.reset(); }

    // BlueZ lists its objects later than the first read waits for them, as on a busy machine:
    // the backend has them once the answer comes, and says so.
    void aLateListingArrivesAndIsAnnounced()
    {
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetListingDelay"), {5.0})));
        // Built after the device is added and the delay is set, so its first listing is the
        // delayed one and already holds the headphones.
        BluezBackend late;
        QVERIFY(waitOnSignal(&late.changes(), &BluetoothChanges::changed, [&] { return late.pairedDevice(headphones).has_value(); }, 30000));
        QVERIFY(late.pairedDevice(headphones)->connected);
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetListingDelay"), {0.0})));
    }

    void announcementsWhileTheListingIsAwaited_data()
    {
        // In both battery columns -1 stands for a device without a battery level, which the
        // backend has to give as an empty optional and not as a number.
        QTest::addColumn<int>("before");
        QTest::addColumn<int>("during");
        QTest::addColumn<std::optional<int>>("after");
        QTest::newRow("battery appears") << -1 << 80 << std::optional(80);
        QTest::newRow("level changes") << 50 << 80 << std::optional(80);
        QTest::newRow("battery goes") << 50 << -1 << std::optional<int>();
    }

    // The listing is answered after announcements BlueZ sent later, as Qt can hand them over:
    // what was announced while it was awaited stands over the older listing.
    void announcementsWhileTheListingIsAwaited()
    {
        QFETCH(int, before);
        QFETCH(int, during);
        QFETCH(std::optional<int>, after);
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetBattery"), {headphones, before})));
        // The order of the next steps makes the case: the old level is set first, the backend then
        // asks for the listing, and only after that does the level change. In the "level changes"
        // row the listing still says 50 while the announcement says 80, and 80 has to remain.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetStaleListingDelay"), {5.0})));
        BluezBackend late;
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetBattery"), {headphones, during})));
        // Waits for the load and not for the expected level: the announcement alone could already
        // give that level, and the older listing would then arrive after the check.
        QVERIFY(waitOnSignal(&late.changes(), &BluetoothChanges::changed, [&] { return late.isLoaded(); }, 30000));
        QVERIFY(late.pairedDevice(headphones));
        QCOMPARE(late.pairedDevice(headphones)->battery, after);
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetListingDelay"), {0.0})));
    }

    void onlyPairedDevicesAreListed()
    {
        // BlueZ knows this device but it is not paired, so neither the list nor the lookup by
        // address may give it.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("AddDevice"), {speaker, QStringLiteral("Speaker"), false, false})));
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
        BluetoothSystem system(m_world->backend(), m_clock);
        // The size is checked first because value(0) on an empty list quietly gives a default
        // device.
        QCOMPARE(system.pairedDevices().size(), 1);
        QCOMPARE(system.pairedDevices().value(0).address, headphones);
        QCOMPARE(system.pairedDevices().value(0).name, QStringLiteral("Headphones"));
        QVERIFY(!system.pairedDevices().value(0).connected);
        QVERIFY(!system.pairedDevice(speaker));
    }

    void nameComesFromTheAlias_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("alias"); // set by the user afterwards; empty for none
        QTest::addColumn<QString>("listed");

        QTest::newRow("named") << QStringLiteral("Headphones") << QString() << QStringLiteral("Headphones");
        // With neither a name nor an alias there is nothing to show but the address, in its form
        // with colons.
        QTest::newRow("nameless") << QString() << QString() << headphones;
        QTest::newRow("renamed by the user") << QStringLiteral("Headphones") << QStringLiteral("Kitchen") << QStringLiteral("Kitchen");
        QTest::newRow("nameless, renamed by the user") << QString() << QStringLiteral("Kitchen") << QStringLiteral("Kitchen");
    }

    void nameComesFromTheAlias()
    {
        QFETCH(QString, name);
        QFETCH(QString, alias);
        QFETCH(QString, listed);
        QVERIFY(m_world->addPaired(headphones, name, false));
        if (!alias.isEmpty()) {
            // Properties.Set takes a D-Bus variant as its third argument. The alias is therefore
            // wrapped in QDBusVariant; a bare QString would be sent as a plain string and not
            // match the method's signature.
            const auto reply = callMock(devicePath, QStringLiteral("org.freedesktop.DBus.Properties"), QStringLiteral("Set"),
                                        {QStringLiteral("org.bluez.Device1"), QStringLiteral("Alias"), QVariant::fromValue(QDBusVariant(alias))});
            QVERIFY(BluezWorld::ok(reply));
        }
        BluetoothSystem system(m_world->backend(), m_clock);
        // The alias reaches the backend as an announcement, so the name is polled while the event
        // loop runs. An empty list does no harm here, as value(0) then gives a default device.
        QTRY_COMPARE_WITH_TIMEOUT(system.pairedDevices().value(0).shownName(), listed, calmport::test::eventBoundMs);
    }

    void blueZErrorsAreFailures_data()
    {
        QTest::addColumn<QString>("error");
        QTest::addColumn<BluezError>("answer");

        QTest::newRow("adapter not ready") << QStringLiteral("org.bluez.Error.NotReady") << BluezError::NotReady;
        QTest::newRow("in progress") << QStringLiteral("org.bluez.Error.InProgress") << BluezError::InProgress;
        QTest::newRow("failed") << QStringLiteral("org.bluez.Error.Failed") << BluezError::Failed;
        // Other gathers the errors that have no value of their own. It cannot be turned back into
        // BlueZ's name, so the last check of the test leaves this row out.
        QTest::newRow("other error") << QStringLiteral("org.bluez.Error.AuthenticationCanceled") << BluezError::Other;
        // The device is already in the state that was asked for, so this error counts as success
        // and no warning is expected.
        QTest::newRow("already connected") << QStringLiteral("org.bluez.Error.AlreadyConnected") << BluezError::None;
    }

    // ignoreMessage does more than hide the warning: Qt Test fails the test if the message never
    // comes. It is set before the call that logs, and the error name is escaped because its dots
    // would match any character.
    void blueZErrorsAreFailures()
    {
        QFETCH(QString, error);
        QFETCH(BluezError, answer);
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("RefuseConnect"), {headphones, error})));
        // A failure is logged by the backend, naming the device and BlueZ's error.
        if (answer != BluezError::None)
            QTest::ignoreMessage(QtWarningMsg, QRegularExpression(QStringLiteral("^Connect %1: %2").arg(headphones, QRegularExpression::escape(error))));
        const auto status = resultOf(m_world->backend().openConnection(headphones));
        QVERIFY(status);
        QCOMPARE(*status, answer);
        // The log names the error as BlueZ did.
        if (answer != BluezError::None && answer != BluezError::Other)
            QCOMPARE(bluezErrorName(answer), error);
    }

    void disconnectingAnUnconnectedDeviceSucceeds()
    {
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
        // The device is already as wanted, which is success. For the speaker, which was never
        // added, some error has to come back, but which one is left open.
        QCOMPARE(resultOf(m_world->backend().closeConnection(headphones)), std::optional(BluezError::None));
        const auto notPaired = resultOf(m_world->backend().closeConnection(speaker));
        QVERIFY(notPaired && *notPaired != BluezError::None);
    }

    void readsStayPromptWhileAConnectionIsMade()
    {
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
        // The delay has to be longer than the checks below take, up to the second connect, or the
        // connection would be up before they are done.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetConnectDelay"), {headphones, 2.0})));
        std::optional<BluezError> status;
        ScopedTask connecting = keepResult(m_world->backend().openConnection(headphones), status);
        // Once the simulated BlueZ has counted the call, the connection is known to be under way;
        // without this wait the reads below could run before the request was even sent.
        QTRY_COMPARE_WITH_TIMEOUT(m_world->connectCalls(headphones), 1, calmport::test::eventBoundMs);

        BluetoothSystem system(m_world->backend(), m_clock);
        QVERIFY(system.connectedAddresses().isEmpty());
        QVERIFY(!connecting.isReady()); // the read did not wait for the connection
        // A second attempt during the first is answered at once with InProgress and does not
        // disturb the first, which still ends with success below.
        QCOMPARE(resultOf(m_world->backend().openConnection(headphones)), std::optional(BluezError::InProgress));

        QVERIFY(finish(connecting, calmport::test::eventBoundMs));
        QCOMPARE(status, std::optional(BluezError::None));
        QCOMPARE(system.connectedAddresses(), QSet<QString>{headphones});
    }

    void followsBlueZAnnouncements()
    {
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
        // The simulated BlueZ changes the state by itself, with no call from the backend, so only
        // its announcement can tell the backend.
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetDeviceConnected"), {headphones, true})));
        QVERIFY(m_world->seen(headphones, true));
        // RemoveDevice takes an object path, a D-Bus type of its own, so the path is sent as
        // QDBusObjectPath and not as a string.
        QVERIFY(BluezWorld::ok(callMock(QStringLiteral("/org/bluez/hci0"), QStringLiteral("org.bluez.Adapter1"), QStringLiteral("RemoveDevice"),
                                        {QVariant::fromValue(QDBusObjectPath(devicePath))})));
        QVERIFY(m_world->seen(headphones, false, false));
    }

    // The bus daemon filters BlueZ's property changes by interface: those of media transports
    // and players, many a second during playback, never reach this process.
    void propertyChangesAreAskedForByInterface()
    {
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
        QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                           QStringLiteral("org.freedesktop.DBus.Debug.Stats"), QStringLiteral("GetAllMatchRules"));
        const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, 5000);
        if (reply.type() != QDBusMessage::ReplyMessage)
            QSKIP(qPrintable(QStringLiteral("the bus daemon does not list match rules: ") + reply.errorMessage()));
        QStringList rules;
        // The answer maps each connection's unique name to its list of match rules. The argument
        // is const so that the overloads for reading are chosen; on a non-const one endMapEntry
        // and endMap would be those for writing.
        const QDBusArgument all = reply.arguments().constFirst().value<QDBusArgument>();
        all.beginMap();
        while (!all.atEnd()) {
            QString connection;
            QStringList ofIt;
            all.beginMapEntry();
            all >> connection >> ofIt;
            all.endMapEntry();
            // The daemon lists the rules of all connections on the bus; only those of this
            // process's own connection count here.
            if (connection == QDBusConnection::systemBus().baseService())
                rules += ofIt;
        }
        all.endMap();
        const QStringList changes = rules.filter(QStringLiteral("member='PropertiesChanged'"));
        // Without this check an empty list would let the loop below pass without having tested a
        // rule.
        QVERIFY2(!changes.isEmpty(), qPrintable(rules.join(u'\n')));
        // The first argument of PropertiesChanged is the interface whose properties changed, so a
        // rule without arg0 would let the changes of all interfaces through.
        for (const QString &rule : changes)
            QVERIFY2(rule.contains(QStringLiteral("arg0='org.bluez.")), qPrintable(rule));
        QVERIFY(changes.filter(QStringLiteral("arg0='org.bluez.Device1'")).size() == 1);
    }

    void restartBringsBackWhatWasConnectedAndTheFavourites()
    {
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
        QVERIFY(m_world->addPaired(speaker, QStringLiteral("Speaker"), false));
        Settings settings;
        Favorites favorites(settings);
        // The speaker is not connected, so being a favourite is the only reason for the restart to
        // connect it; the headphones come back because they were connected before.
        favorites.toggle(speaker);
        BluetoothSystem system(m_world->backend(), m_clock);
        BluetoothPower power(m_world->power(), m_clock);
        BluetoothInterlock interlock;
        RestartBluetoothRule rule(system, power, favorites, interlock, m_clock);

        FixOutcome outcome;
        QThread *resumedOn = nullptr;
        auto task = runFix(rule, outcome, resumedOn);
        QVERIFY(finish(task, m_clock, calmport::test::eventBoundMs));
        // The fix has to come back on the thread that awaited it, whatever threads its steps used.
        QCOMPARE(resumedOn, QThread::currentThread());
        QVERIFY(outcome.isFixed());
        // "Bluetooth restarted, reconnected Headphones, Speaker" is cut to "Headphones, Speaker"
        // and split into two names, compared as sets because their order does not matter. The cut
        // goes by length alone, so the startsWith check below is needed to show that the prefix
        // was really there.
        const QStringList names = outcome.text.mid(QStringLiteral("Bluetooth restarted, reconnected ").size()).split(QStringLiteral(", "));
        QCOMPARE(QSet<QString>(names.begin(), names.end()), (QSet<QString>{QStringLiteral("Headphones"), QStringLiteral("Speaker")}));
        QVERIFY(outcome.text.startsWith(QStringLiteral("Bluetooth restarted, reconnected ")));
        QCOMPARE(system.connectedAddresses(), (QSet<QString>{headphones, speaker}));
        // One request to switch off and then one to switch on, with no further attempts.
        QCOMPARE(m_world->powerRequests(), (QList<bool>{false, true}));
    }

    // BlueZ may still be connecting when its answer does not come in time or when another
    // attempt runs: the device's state decides. The clock is never moved on here, so only
    // the device coming up ends the wait.
    void connectAnsweredLateStillCounts_data()
    {
        QTest::addColumn<int>("answerTimeoutMs");
        QTest::addColumn<bool>("alreadyConnecting");
        // 300 ms is well below the connect delay set in the test, so the backend stops waiting for
        // the answer while BlueZ is still connecting.
        QTest::newRow("no answer in time") << 300 << false;
        // With the default timeout it is not the missing answer that is tested but the InProgress
        // answer, given because the first attempt still runs.
        QTest::newRow("another attempt under way") << int(BluezBackend::defaultConnectTimeout.count()) << true;
    }

    void connectAnsweredLateStillCounts()
    {
        QFETCH(int, answerTimeoutMs);
        QFETCH(bool, alreadyConnecting);
        QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
        QVERIFY(BluezWorld::ok(BluezWorld::control(QStringLiteral("SetConnectDelay"), {headphones, 1.5})));
        BluezBackend backend{std::chrono::milliseconds(answerTimeoutMs)};
        // This backend has just been built and its listing may still be on the way; the device has
        // to be known before it can be connected.
        QTRY_VERIFY_WITH_TIMEOUT(backend.pairedDevice(headphones), calmport::test::eventBoundMs);
        BluetoothSystem system(backend, m_clock);

        std::optional<BluezError> first;
        std::optional<QCoro::Task<>> firstAttempt;
        if (alreadyConnecting) {
            firstAttempt.emplace(keepResult(backend.openConnection(headphones), first));
            // The first attempt must have reached BlueZ before setConnected asks, or the two could
            // arrive in the other order.
            QTRY_COMPARE_WITH_TIMEOUT(m_world->connectCalls(headphones), 1, calmport::test::eventBoundMs);
        }
        QCOMPARE(resultOf(system.setConnected(headphones, true), 10000), std::optional(BluezError::None));
        QVERIFY(system.connectedAddresses().contains(headphones));
        // With another attempt under way there are two calls, that one and the one from
        // setConnected. Without it there is one: after the timeout the device's state is awaited
        // and no second call is made.
        QCOMPARE(m_world->connectCalls(headphones), alreadyConnecting ? 2 : 1);
        if (firstAttempt) {
            // The attempt writes to first and uses the local backend, so it has to end before both
            // go out of scope.
            QVERIFY(finish(*firstAttempt, calmport::test::eventBoundMs));
            QCOMPARE(first, std::optional(BluezError::None));
        }
    }

private:
    // Kept for the whole run and not set back between tests, so a test must not count on the time
    // it starts from.
    ManualClock m_clock;
    std::unique_ptr<BluezWorld> m_world;
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::BluezBackendTest)
#include "test_bluez_backend.moc"
