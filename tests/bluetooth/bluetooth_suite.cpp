/*
 * Checks paired-device listing, connecting, waiting, reconnecting, restoring and controller power
 * against whichever BluetoothWorld the factory makes. A test sets up devices through the world,
 * drives BluetoothSystem or BluetoothPower with run() or ends(), then compares the answer, the
 * world's record of calls and the time that passed. The two objects under test share one manual
 * clock, so pauses are measured to the millisecond instead of by wall time. The world, the clock
 * and both objects are made anew for each test, so no device or count carries over.
 */
#include "bluetooth_suite.h"


#include <QTest>

#include <chrono>

using namespace std::chrono_literals;

namespace calmport::test {
namespace {
const QString zeta = QStringLiteral("AA:BB:CC:00:00:01");
const QString upperAlpha = QStringLiteral("AA:BB:CC:00:00:02");
const QString lowerAlpha = QStringLiteral("AA:BB:CC:00:00:03");
const QString headphones = QStringLiteral("AA:BB:CC:00:00:04");
const QString missing = QStringLiteral("AA:BB:CC:00:00:99");
} // namespace

// The clock comes first because everything after it is built on it. QVERIFY leaves init() when the
// factory returns null, so the lines below never dereference an empty world.
void BluetoothSuite::init()
{
    m_clock = std::make_unique<ManualClock>();
    m_start = m_clock->now();
    m_world = m_makeWorld(*m_clock);
    QVERIFY(m_world);
    m_system = std::make_unique<BluetoothSystem>(m_world->backend(), *m_clock);
    m_power = std::make_unique<BluetoothPower>(m_world->power(), *m_clock);
}

// Reverse order of init(): the system and the power object were built on the world's backends and
// the clock, so they go before either.
void BluetoothSuite::cleanup()
{
    m_power.reset();
    m_system.reset();
    m_world.reset();
    m_clock.reset();
}

void BluetoothSuite::pairedDevicesAreListed()
{
    QVERIFY(m_world->addPaired(zeta, QStringLiteral("zeta"), true));
    QVERIFY(m_world->addPaired(upperAlpha, QStringLiteral("Alpha"), false));
    QVERIFY(m_world->addPaired(lowerAlpha, QStringLiteral("alpha"), false));

    QStringList listed;
    for (const PairedDevice &device : m_system->pairedDevices())
        listed.append(device.address + u' ' + device.name + (device.connected ? QStringLiteral(" connected") : QString()));
    // Sorting takes the backend's order out of the comparison. Each string starts with its
    // address, so the result runs 01, 02, 03 whatever the names are.
    listed.sort();
    QCOMPARE(listed, (QStringList{zeta + QStringLiteral(" zeta connected"), upperAlpha + QStringLiteral(" Alpha"), lowerAlpha + QStringLiteral(" alpha")}));
    // An unlisted device becomes one with an empty name, which fails the comparison instead of
    // dereferencing an empty optional.
    QCOMPARE(m_system->pairedDevice(upperAlpha).value_or(PairedDevice{}).name, QStringLiteral("Alpha"));
    QVERIFY(!m_system->pairedDevice(missing));
}

void BluetoothSuite::namelessDeviceIsShownUnderItsAddress()
{
    QVERIFY(m_world->addPaired(headphones, QString(), false));
    QCOMPARE(m_system->pairedDevices().size(), 1);
    // The name stays empty in the data; only shownName() puts the address in its place.
    QCOMPARE(m_system->pairedDevices().value(0).name, QString());
    QCOMPARE(m_system->pairedDevices().value(0).shownName(), headphones);
}

void BluetoothSuite::connectedAddressesAreTheConnectedOnes()
{
    QVERIFY(m_world->addPaired(zeta, QStringLiteral("zeta"), true));
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
    QCOMPARE(m_system->connectedAddresses(), QSet<QString>{zeta});
}

void BluetoothSuite::connectingAConnectedDeviceCallsNothing()
{
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
    // The answer is still None: being connected already counts as success, and the call count
    // shows that the backend was not asked.
    QCOMPARE(run(m_system->setConnected(headphones, true)), std::optional(BluezError::None));
    QCOMPARE(m_world->connectCalls(headphones), 0);
}

void BluetoothSuite::connectThenWaitSeesTheState()
{
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
    QCOMPARE(run(m_system->setConnected(headphones, true)), std::optional(BluezError::None));
    QVERIFY(ends(m_system->waitUntil(headphones, true)));
    // waitedMs() counts from init(), so 0 covers the connect and the wait together: neither slept
    // on the clock.
    QCOMPARE(waitedMs(), 0);
    QCOMPARE(m_system->connectedAddresses(), QSet<QString>{headphones});

    QCOMPARE(run(m_system->setConnected(headphones, false)), std::optional(BluezError::None));
    QVERIFY(ends(m_system->waitUntil(headphones, false)));
    QCOMPARE(waitedMs(), 0);
    QVERIFY(m_system->connectedAddresses().isEmpty());
}

void BluetoothSuite::unknownAddressCannotBeConnected()
{
    QCOMPARE(run(m_system->setConnected(missing, true)), std::optional(BluezError::UnknownObject));
    // Disconnecting an unknown address is an error too; it does not pass as already disconnected.
    QCOMPARE(run(m_system->setConnected(missing, false)), std::optional(BluezError::UnknownObject));
}

void BluetoothSuite::waitUntilGivesUpAtTheDeadline()
{
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
    QVERIFY(ends(m_system->waitUntil(headphones, true, 3s)));
    // The wait itself gives no verdict, and ends() only tells that it finished, so the clock has
    // to show that the full 3 s were used.
    QCOMPARE(waitedMs(), 3000);
}

void BluetoothSuite::reconnectClosesPausesAndConnects()
{
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
    const auto device = m_system->pairedDevice(headphones);
    QVERIFY(device);
    QCOMPARE(run(m_system->reconnect(*device)), std::optional(BluezError::None));
    QCOMPARE(waitedMs(), 2000);
    // A device added as connected does not count as a connect call, so the one call is
    // reconnect()'s own.
    QCOMPARE(m_world->connectCalls(headphones), 1); // it had been closed, so it was opened again
    QCOMPARE(m_system->connectedAddresses(), QSet<QString>{headphones});
}

void BluetoothSuite::restoreOfConnectedDevicesReturnsAtOnce()
{
    QVERIFY(m_world->addPaired(zeta, QStringLiteral("zeta"), true));
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
    // The list is empty because devices that are connected already get no entry.
    QCOMPARE(run(m_system->restore({zeta, headphones})), std::optional(QList<BluetoothSystem::Reconnect>{}));
    QCOMPARE(waitedMs(), 0);
    QCOMPARE(m_world->connectCalls(zeta) + m_world->connectCalls(headphones), 0);
}

void BluetoothSuite::restoreGivesARefusingDeviceThreeAttempts()
{
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), false));
    QVERIFY(m_world->refuse(headphones));
    // The entry's false says that the device never connected. Three attempts leave two gaps, which
    // together make up the 4000 ms.
    QCOMPARE(run(m_system->restore({headphones})), std::optional(QList<BluetoothSystem::Reconnect>{{QStringLiteral("Headphones"), false}}));
    QCOMPARE(m_world->connectCalls(headphones), 3);
    QCOMPARE(waitedMs(), 4000);
}

void BluetoothSuite::restoreSkipsUnknownAddresses()
{
    QVERIFY(m_world->addPaired(headphones, QString(), false));
    // The unknown address gets no entry and costs no time. The nameless device is reported under
    // its address.
    QCOMPARE(run(m_system->restore({missing, headphones})), std::optional(QList<BluetoothSystem::Reconnect>{{headphones, true}}));
    QCOMPARE(waitedMs(), 0);
    QCOMPARE(m_system->connectedAddresses(), QSet<QString>{headphones});
}

void BluetoothSuite::restart_data()
{
    QTest::addColumn<BluetoothWorld::Power>("behaviour");
    QTest::addColumn<BluetoothPower::RestartResult>("result");
    QTest::addColumn<QList<bool>>("requests");
    QTest::addColumn<bool>("onAtEnd");
    // The 2 s are the pause between off and on. A controller that ignores off uses up a 10 s wait
    // instead, and one that stays off takes the pause and then a 10 s wait for on: 2 + 10 = 12.
    QTest::addColumn<int>("seconds"); // waited on the clock

    QTest::newRow("prompt controller") << BluetoothWorld::Power::Normal << BluetoothPower::RestartResult::Restarted << QList<bool>{false, true} << true << 2;
    QTest::newRow("ignores off: on never asked for") << BluetoothWorld::Power::IgnoresOff << BluetoothPower::RestartResult::StuckOn << QList<bool>{false}
                                                     << true << 10;
    QTest::newRow("stays off") << BluetoothWorld::Power::StaysOff << BluetoothPower::RestartResult::StuckOff << QList<bool>{false, true} << false << 12;
}

void BluetoothSuite::restart()
{
    QFETCH(BluetoothWorld::Power, behaviour);
    QFETCH(BluetoothPower::RestartResult, result);
    QFETCH(QList<bool>, requests);
    QFETCH(bool, onAtEnd);
    QFETCH(int, seconds);
    QVERIFY(m_world->setPowerBehaviour(behaviour));

    QCOMPARE(run(m_power->restart()), std::optional(result));
    // The order counts: {false} alone shows that restart() stopped after off had failed.
    QCOMPARE(m_world->powerRequests(), requests);
    QCOMPARE(m_power->isOn(), onAtEnd);
    QCOMPARE(waitedMs(), seconds * 1000);
}

void BluetoothSuite::powerOffDropsConnectionsAndRefusesNewOnes()
{
    QVERIFY(m_world->addPaired(headphones, QStringLiteral("Headphones"), true));
    QCOMPARE(run(m_power->set(false)), std::optional(true));
    QVERIFY(m_system->connectedAddresses().isEmpty());
    // This goes to the backend directly, past BluetoothSystem, to see the stack's own refusal.
    // Which error it gives is left open; it only has to finish with one.
    const auto whileOff = run(m_world->backend().openConnection(headphones));
    QVERIFY(whileOff && *whileOff != BluezError::None);
    QCOMPARE(run(m_power->set(true)), std::optional(true));
    QCOMPARE(run(m_system->setConnected(headphones, true)), std::optional(BluezError::None));
    QCOMPARE(waitedMs(), 0);
}

void BluetoothSuite::settingTheCurrentStateDoesNotWait()
{
    // Were the controller off here, the next call would be a real switch-on and the test would
    // prove nothing.
    QVERIFY(m_power->isOn());
    QCOMPARE(run(m_power->set(true)), std::optional(true));
    QCOMPARE(waitedMs(), 0);
}

} // namespace calmport::test
