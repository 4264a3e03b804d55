/*
 * Checks that Bluetooth operations run one at a time, in the order they asked. Each test starts
 * holdTurn coroutines, which ask one interlock for a turn, append what began to a shared list and
 * then stay suspended on a Gate. The test reads the list to see who has begun, and opens a gate to
 * end that turn and let the next begin. A gate has to be opened after its coroutine has begun,
 * since a signal emitted with nobody waiting is lost.
 */
#include "support/test_support.h"

#include "bluetooth/bluetooth_interlock.h"

#include <QTest>

#include <QCoroSignal>

using namespace calmport;
using namespace calmport::test;

namespace {
// Ends a held turn when opened.
class Gate final : public QObject
{
    Q_OBJECT
public:
    void open() { Q_EMIT opened(); }
Q_SIGNALS:
    void opened();
};

// Takes a turn, notes when it began and what came before it, and holds it until the gate fires.
QCoro::Task<> holdTurn(BluetoothInterlock &interlock, QString what, QString device, QStringList &began, Gate &gate)
{
    QCoro::Task<BluetoothInterlock::Turn> taking = interlock.take(what, device);
    // The turn lives in the coroutine's frame, so it is held until the gate opens and the
    // coroutine ends.
    const BluetoothInterlock::Turn turn = co_await taking;
    QStringList before = interlock.devicesBefore().values();
    // An entry reads "disconnect Speaker|AA", or "connect Earbuds|" when no device came before.
    began.append(what + u'|' + before.join(u','));
    auto opened = qCoro(&gate, &Gate::opened);
    co_await opened;
}
} // namespace

class BluetoothInterlockTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aFreeTurnIsTakenAtOnce()
    {
        BluetoothInterlock interlock;
        QStringList began;
        Gate gate;
        auto holding = holdTurn(interlock, QStringLiteral("connect Earbuds"), QString(), began, gate);
        QCOMPARE(began, QStringList{QStringLiteral("connect Earbuds|")}); // before the event loop ran
        QVERIFY(interlock.isBusy());
        QCOMPARE(interlock.running(), QStringLiteral("connect Earbuds"));
        gate.open();
        QVERIFY(finish(holding, 30000));
        QVERIFY(!interlock.isBusy());
        QVERIFY(interlock.running().isEmpty());
    }

    // Asked while one runs, each waits, in the order asked, and knows which devices the
    // operations before it were connecting.
    void turnsComeInOrder()
    {
        BluetoothInterlock interlock;
        QStringList began;
        Gate gates[3];
        auto first = holdTurn(interlock, QStringLiteral("reconnect Headset"), QStringLiteral("AA"), began, gates[0]);
        auto second = holdTurn(interlock, QStringLiteral("disconnect Speaker"), QString(), began, gates[1]);
        auto third = holdTurn(interlock, QStringLiteral("Restart Bluetooth"), QString(), began, gates[2]);
        QCOMPARE(began, QStringList{QStringLiteral("reconnect Headset|")});
        QTest::qWait(20);
        QCOMPARE(began.size(), 1);

        gates[0].open();
        QTRY_COMPARE_WITH_TIMEOUT(began.size(), 2, 30000);
        QCOMPARE(began.last(), QStringLiteral("disconnect Speaker|AA"));
        QCOMPARE(interlock.running(), QStringLiteral("disconnect Speaker"));
        gates[1].open();
        QTRY_COMPARE_WITH_TIMEOUT(began.size(), 3, 30000);
        // The second operation named no device, so it adds nothing; AA is still passed on although
        // the first turn has ended.
        QCOMPARE(began.last(), QStringLiteral("Restart Bluetooth|AA"));
        gates[2].open();
        QVERIFY(finish(third, 30000));
        // Only the third task is waited for: its turn could not come before the other two had
        // ended.
        QVERIFY(first.isReady() && second.isReady());
        QVERIFY(!interlock.isBusy());
    }
};

QTEST_GUILESS_MAIN(BluetoothInterlockTest)
#include "test_bluetooth_interlock.moc"
