// BlueZ missing from the bus, arriving late, leaving and coming back (a restarted daemon).
// Starts and stops the simulated BlueZ itself on the private system bus.
#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"

#include "core/clock.h"

#include "support/dbus_mock_process.h"
#include "support/manual_clock.h"
#include "support/test_support.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QElapsedTimer>
#include <QTest>

#include <atomic>
#include <chrono>

using namespace std::chrono_literals;

namespace calmport::test {
namespace {

// Atomic because the backend's load can log from a thread of its own while the test reads the
// count.
std::atomic<int> bluetoothLogLines{0};
QtMessageHandler previousHandler = nullptr;

// Counts the lines of one logging category, of whatever severity, and passes every message on, so
// the test's output stays complete. The category may be null and is checked before it is compared.
void countBluetoothLines(QtMsgType type, const QMessageLogContext &context, const QString &message)
{
    if (context.category && QByteArrayView(context.category) == "calmport.bluetooth")
        ++bluetoothLogLines;
    previousHandler(type, context, message);
}

bool blueZOnBus()
{
    return QDBusConnection::systemBus().interface()->isServiceRegistered(QStringLiteral("org.bluez"));
}

// Runs the event loop for up to five seconds until the device is listed with the given state. An
// unknown device never matches, not even when connected is false, so this cannot be used to wait
// for a device to go.
bool sees(BluezBackend &backend, const QString &address, bool connected)
{
    return QTest::qWaitFor(
        [&] {
            const auto device = backend.pairedDevice(address);
            return device && device->connected == connected;
        },
        5000);
}

} // namespace

class BluezLifecycleTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void initTestCase() { previousHandler = qInstallMessageHandler(countBluetoothLines); }
    void cleanupTestCase() { qInstallMessageHandler(previousHandler); }
    void init()
    {
        // A test must leave the bus without org.bluez, or the next one fails here before it
        // begins.
        QVERIFY(!blueZOnBus());
        // Set back for each test, so the counts checked below cover that test alone.
        bluetoothLogLines = 0;
    }

    void withoutBlueZEverythingReadsEmptyAndOff()
    {
        BluezBackend backend;
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(backend.pairedDevices().value_or(QList<PairedDevice>{}).size(), 0);
        QCOMPARE(backend.isControllerPowered(), false);
        QVERIFY(!backend.pairedDevice(QStringLiteral("AA:BB:CC:00:00:01")));
        const auto status = resultOf(backend.openConnection(QStringLiteral("AA:BB:CC:00:00:01")));
        QVERIFY(status && *status != BluezError::None);
        auto powerOn = backend.setControllerPowered(true);
        QVERIFY(finish(powerOn));
        // One limit for all the calls above together: a single call that waited for a D-Bus
        // timeout would go past it.
        QVERIFY2(elapsed.elapsed() < 3000, "no call may wait for an absent BlueZ");

        ManualClock clock;
        const BluetoothPower power(backend, clock);
        // The controller never reads as powered, so the restart has to give up and say so.
        QCOMPARE(resultOf(power.restart(), clock), std::optional(BluetoothPower::RestartResult::StuckOff));
        // One line for the absence, however many calls above ran into it.
        QTRY_COMPARE_WITH_TIMEOUT(bluetoothLogLines.load(), 1, calmport::test::eventBoundMs); // the load ends on its own thread
        QVERIFY(!backend.serviceRuns());
        QCOMPARE(backend.controllers(), QStringList());
    }

    // A BlueZ slow to give its objects holds up no read: they give nothing until it answers.
    void readsDoNotWaitForTheFirstAnswer()
    {
        // Each entry gives a device's address and name; the last flag is whether it is connected.
        auto slow = DBusMockProcess::simulatedBluez(QStringLiteral("[[\"AA:BB:CC:00:00:01\", \"Headphones\", true, true]]"), 5s);
        QVERIFY(slow->start());
        BluezBackend backend;
        // Checked right after construction, well within the five seconds before BlueZ answers, so
        // the reads below meet a backend with nothing loaded.
        QVERIFY(!backend.isLoaded());
        QVERIFY(!backend.pairedDevice(QStringLiteral("AA:BB:CC:00:00:01")));
        QCOMPARE(backend.isControllerPowered(), false);

        const BluetoothSystem system(backend, Clock::system());
        auto loading = system.loaded();
        QVERIFY(finish(loading, calmport::test::eventBoundMs));
        QVERIFY(backend.isLoaded());
        QVERIFY(backend.pairedDevice(QStringLiteral("AA:BB:CC:00:00:01")));
        QCOMPARE(backend.isControllerPowered(), true);
    }

    void recoversWhenBlueZStartsStopsAndRestarts()
    {
        BluezBackend backend;
        QCOMPARE(backend.isControllerPowered(), false);

        // Started after the backend, which has already found no BlueZ and has to notice the
        // service appearing on the bus.
        auto first = DBusMockProcess::simulatedBluez(QStringLiteral("[[\"AA:BB:CC:00:00:01\", \"Headphones\", true, true]]"));
        QVERIFY(first->start());
        QVERIFY(sees(backend, QStringLiteral("AA:BB:CC:00:00:01"), true));
        QCOMPARE(backend.isControllerPowered(), true);
        QVERIFY(backend.serviceRuns());

        first->stop();
        // The daemon's departure is noticed through the event loop, hence the polling. A list that
        // cannot be given counts as empty here.
        QTRY_VERIFY_WITH_TIMEOUT(backend.pairedDevices().value_or(QList<PairedDevice>{}).isEmpty(), calmport::test::eventBoundMs);
        QCOMPARE(backend.isControllerPowered(), false);
        QTRY_VERIFY_WITH_TIMEOUT(!backend.serviceRuns(), calmport::test::eventBoundMs);

        // Another address than the first daemon's, so devices kept from before the stop would show
        // up in the checks below.
        auto second = DBusMockProcess::simulatedBluez(QStringLiteral("[[\"AA:BB:CC:00:00:02\", \"Speaker\", true, false]]"));
        QVERIFY(second->start());
        QVERIFY(sees(backend, QStringLiteral("AA:BB:CC:00:00:02"), false));
        QVERIFY(!backend.pairedDevice(QStringLiteral("AA:BB:CC:00:00:01")));
        QVERIFY(backend.serviceRuns());
        // The restarted daemon's announcements and answers reach the backend.
        QCOMPARE(resultOf(backend.openConnection(QStringLiteral("AA:BB:CC:00:00:02"))), std::optional(BluezError::None));
        QVERIFY(sees(backend, QStringLiteral("AA:BB:CC:00:00:02"), true));

        QCOMPARE(bluetoothLogLines.load(), 3); // one for each absence (at the start, after the stop), one for the connect's answer
    }
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::BluezLifecycleTest)
#include "test_bluez_lifecycle.moc"
