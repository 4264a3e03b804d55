// The shared behaviour suite on the in-memory double, and what only the double can show.
#include "bluetooth_suite.h"

#include "support/fake_bluetooth.h"
#include "support/test_support.h"


#include <QCoreApplication>
#include <QTest>

#include <memory>

using namespace std::chrono_literals;

namespace calmport::test {
namespace {

// Fits the in-memory fake to the interface of the shared suite. One object serves as both the
// device and the power backend, so switching power off can drop its connections. The setters
// report success at once, as there is no other process whose answer they would have to await.
class FakeWorld final : public BluetoothWorld
{
public:
    explicit FakeWorld(Clock &clock) : m_fake(clock) {}

    BluetoothBackend &backend() override { return m_fake; }
    PowerBackend &power() override { return m_fake; }

    bool addPaired(const QString &address, const QString &name, bool connected) override
    {
        m_fake.add({address, name, connected});
        return true;
    }
    bool refuse(const QString &address) override
    {
        m_fake.refuse(address);
        return true;
    }
    bool setPowerBehaviour(Power behaviour) override
    {
        // Indexed by the value of Power, so the entries must keep the enum's order.
        static constexpr FakeBluetooth::PowerBehaviour map[] = {FakeBluetooth::PowerBehaviour::Normal, FakeBluetooth::PowerBehaviour::IgnoresOff,
                                                                 FakeBluetooth::PowerBehaviour::StaysOff};
        m_fake.setPowerBehaviour(map[int(behaviour)]);
        return true;
    }
    int connectCalls(const QString &address) override { return m_fake.openCalls(address); }
    QList<bool> powerRequests() override { return m_fake.powerRequests(); }

private:
    FakeBluetooth m_fake;
};

// Situations BlueZ cannot be put into.
class DoubleOnlyTests final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void noListFromTheStackReadsAsNoDevices()
    {
        ManualClock clock;
        FakeBluetooth fake(clock);
        // A connected device is there, so the empty results below come from the missing list and
        // not from an empty stack.
        fake.add({QStringLiteral("AA:BB:CC:00:00:01"), QStringLiteral("Headphones"), true});
        fake.setListMissing(true);
        BluetoothSystem system(fake, clock);
        QVERIFY(system.pairedDevices().isEmpty());
        QVERIFY(system.connectedAddresses().isEmpty());
    }

    void deviceWithoutAddressIsLeftOut()
    {
        ManualClock clock;
        FakeBluetooth fake(clock);
        // Connected on purpose: if it were let through, connectedAddresses() would hold an empty
        // string.
        fake.add({QString(), QStringLiteral("Ghost"), true});
        fake.add({QStringLiteral("AA:BB:CC:00:00:01"), QStringLiteral("Headphones"), false});
        BluetoothSystem system(fake, clock);
        QCOMPARE(system.pairedDevices(), (QList<PairedDevice>{{QStringLiteral("AA:BB:CC:00:00:01"), QStringLiteral("Headphones"), false}}));
        QVERIFY(system.connectedAddresses().isEmpty());
    }

    void slowConnectionTakesItsTime()
    {
        ManualClock clock;
        const QDateTime start = clock.now();
        FakeBluetooth fake(clock);
        const QString address = QStringLiteral("AA:BB:CC:00:00:01");
        fake.add({address, QStringLiteral("Headphones"), false});
        fake.setConnectDelay(address, 7s);
        BluetoothSystem system(fake, clock);
        QCOMPARE(resultOf(system.restore({address}), clock), std::optional(QList<BluetoothSystem::Reconnect>{{QStringLiteral("Headphones"), true}}));
        // Exactly the connection's own 7 s: the slow attempt was awaited, with no retry and no
        // pause added.
        QCOMPARE(start.msecsTo(clock.now()), 7000);
    }

    // The object that started a reconnect goes (a quit, a test's end) in the pause between the
    // two halves: the pause's end resumes nothing that uses it, and nothing is connected.
    void reconnectOfAGoneSystemStopsInThePause()
    {
        ManualClock clock;
        FakeBluetooth fake(clock);
        const QString address = QStringLiteral("AA:BB:CC:00:00:01");
        fake.add({address, QStringLiteral("Headphones"), true});
        auto system = std::make_unique<BluetoothSystem>(fake, clock);
        std::optional<BluezError> result;
        // The answer goes to a variable outside the system, so it can be read once the system is
        // gone. It is declared before the task and therefore outlives it.
        ScopedTask reconnecting = keepResult(system->reconnect(*system->pairedDevice(address)), result);
        // Closed and with a sleep pending means that the reconnect has reached its pause;
        // destroying the system earlier would test something else.
        QTRY_VERIFY_WITH_TIMEOUT(!fake.isConnected(address) && clock.pendingSleeps() > 0, eventBoundMs);
        system.reset();
        QVERIFY(finish(reconnecting, clock));
        // The caller still gets an answer, and it is an error rather than a success that never
        // happened.
        QVERIFY(result && *result != BluezError::None);
        QCOMPARE(fake.openCalls(address), 0);
    }

    // An answer that does not come in time, or a second attempt while one runs, is not yet a
    // failure: the device's state within the usual 10 seconds decides.
    void connectStillUnderWay_data()
    {
        QTest::addColumn<int>("connectsAfter");  // seconds
        QTest::addColumn<int>("answerTimeout"); // seconds; 0: the answer always comes
        QTest::addColumn<bool>("alreadyConnecting");
        QTest::addColumn<bool>("ok");
        QTest::addColumn<int>("decidedAfter"); // seconds on the clock

        // The answer is given up at 15 s and the state is then watched for 10 s more, until 25. A
        // connection at 20 falls inside and counts; one at 30 does not, so the verdict comes at
        // 25. In the last row the running attempt connects after 5 s, well within the 10.
        QTest::newRow("no answer, connected during the wait") << 20 << 15 << false << true << 20;
        QTest::newRow("no answer, not connected within the wait") << 30 << 15 << false << false << 25;
        QTest::newRow("another attempt under way") << 5 << 0 << true << true << 5;
    }

    void connectStillUnderWay()
    {
        QFETCH(int, connectsAfter);
        QFETCH(int, answerTimeout);
        QFETCH(bool, alreadyConnecting);
        QFETCH(bool, ok);
        QFETCH(int, decidedAfter);
        ManualClock clock;
        const QDateTime start = clock.now();
        FakeBluetooth fake(clock);
        const QString address = QStringLiteral("AA:BB:CC:00:00:01");
        fake.add({address, QStringLiteral("Headphones"), false});
        fake.setConnectDelay(address, std::chrono::seconds(connectsAfter));
        if (answerTimeout > 0)
            fake.setAnswerTimeout(std::chrono::seconds(answerTimeout));
        BluetoothSystem system(fake, clock);
        std::optional<BluezError> first;
        std::optional<QCoro::Task<>> firstAttempt;
        // A QCoro task starts running as soon as it is made, so this attempt is under way before
        // setConnected() makes its own.
        if (alreadyConnecting)
            firstAttempt.emplace(keepResult(fake.openConnection(address), first));

        const auto answer = resultOf(system.setConnected(address, true), clock);
        QVERIFY(answer);
        QCOMPARE(*answer == BluezError::None, ok);
        QCOMPARE(start.msecsTo(clock.now()), decidedAfter * 1000);
        QCOMPARE(fake.isConnected(address), ok);
        if (firstAttempt) {
            // The first attempt has to end in success by itself, undisturbed by the second.
            QVERIFY(finish(*firstAttempt, clock));
            QCOMPARE(first, std::optional(BluezError::None));
        }
        // In the second row the verdict comes at 25 s but the connection is due at 30, so
        // something may still be waiting on the clock, which is about to go out of scope with the
        // fake.
        clock.drain();
    }
};

} // namespace
} // namespace calmport::test

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    using namespace calmport::test;
    // The fake gets the suite's own clock, so its delays and the system's pauses add up on one
    // timeline.
    BluetoothSuite suite([](calmport::Clock &clock) { return std::make_unique<FakeWorld>(clock); });
    DoubleOnlyTests only;
    // The single | runs both sets even when the first fails, and the exit code is zero only if
    // both pass.
    return QTest::qExec(&suite, argc, argv) | QTest::qExec(&only, argc, argv);
}

#include "test_bluetooth_double.moc"
