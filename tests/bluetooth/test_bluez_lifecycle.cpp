// BlueZ missing from the bus, arriving late, leaving and coming back (a restarted daemon).
// Starts and stops the D-Bus mock itself on the private system bus.
#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluez_backend.h"

#include "support/manual_clock.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QElapsedTimer>
#include <QProcess>
#include <QTest>

#include <atomic>

namespace calmport::test {
namespace {

std::atomic<int> bluetoothLogLines{0};
QtMessageHandler previousHandler = nullptr;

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

// One mock daemon, seeded with devices ([address, name, paired, connected]).
class MockDaemon
{
public:
    explicit MockDaemon(const QString &devicesJson)
    {
        const QString templatePath = qEnvironmentVariable("CALMPORT_SOURCE_DIR") + QStringLiteral("/tests/bluetooth/bluez_mock.py");
        m_process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        m_process.setStandardOutputFile(QProcess::nullDevice());
        m_process.start(QStringLiteral("/usr/bin/python3"), {QStringLiteral("-m"), QStringLiteral("dbusmock"), QStringLiteral("--system"), QStringLiteral("-t"),
                                                             templatePath, QStringLiteral("-p"), QStringLiteral("{\"devices\": %1}").arg(devicesJson)});
    }
    ~MockDaemon() { stop(); }

    bool started() { return m_process.waitForStarted() && QTest::qWaitFor(blueZOnBus, 10000); }
    bool stop()
    {
        if (m_process.state() != QProcess::NotRunning) {
            m_process.terminate();
            m_process.waitForFinished(5000);
        }
        return QTest::qWaitFor([] { return !blueZOnBus(); }, 5000);
    }

private:
    QProcess m_process;
};

bool sees(BluezBackend &backend, const QString &address, bool connected)
{
    return QTest::qWaitFor(
        [&] {
            const auto device = backend.deviceWithAddress(address);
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
        QVERIFY(!blueZOnBus());
        bluetoothLogLines = 0;
    }

    void withoutBlueZEverythingReadsEmptyAndOff()
    {
        BluezBackend backend;
        QElapsedTimer elapsed;
        elapsed.start();
        QCOMPARE(backend.pairedDevices().value_or(QList<BluetoothBackend::Device>{}).size(), 0);
        QCOMPARE(backend.controllerPowerState(), 0);
        QVERIFY(!backend.deviceWithAddress(QStringLiteral("AA:BB:CC:00:00:01")));
        QVERIFY(backend.openConnection(QStringLiteral("AA:BB:CC:00:00:01")) != 0);
        backend.setControllerPowerState(1);
        QVERIFY2(elapsed.elapsed() < 3000, "no call may wait for an absent BlueZ");

        ManualClock clock;
        QCOMPARE(BluetoothPower(backend, clock).restart(), BluetoothPower::RestartResult::StuckOff);
        QCOMPARE(bluetoothLogLines.load(), 1);
    }

    void recoversWhenBlueZStartsStopsAndRestarts()
    {
        BluezBackend backend;
        QCOMPARE(backend.controllerPowerState(), 0);

        MockDaemon first(QStringLiteral("[[\"AA:BB:CC:00:00:01\", \"Headphones\", true, true]]"));
        QVERIFY(first.started());
        QVERIFY(sees(backend, QStringLiteral("AA:BB:CC:00:00:01"), true));
        QCOMPARE(backend.controllerPowerState(), 1);

        QVERIFY(first.stop());
        QTRY_VERIFY(backend.pairedDevices().value_or(QList<BluetoothBackend::Device>{}).isEmpty());
        QCOMPARE(backend.controllerPowerState(), 0);

        MockDaemon second(QStringLiteral("[[\"AA:BB:CC:00:00:02\", \"Speaker\", true, false]]"));
        QVERIFY(second.started());
        QVERIFY(sees(backend, QStringLiteral("AA:BB:CC:00:00:02"), false));
        QVERIFY(!backend.deviceWithAddress(QStringLiteral("AA:BB:CC:00:00:01")));
        // The restarted daemon's announcements and answers reach the backend.
        QCOMPARE(backend.openConnection(QStringLiteral("AA:BB:CC:00:00:02")), 0);
        QVERIFY(sees(backend, QStringLiteral("AA:BB:CC:00:00:02"), true));

        QCOMPARE(bluetoothLogLines.load(), 2); // one for each absence: at the start, after the stop
    }
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::BluezLifecycleTest)
#include "test_bluez_lifecycle.moc"
