// "Restart Bluetooth" against the simulated BlueZ with two adapters: the built-in one switched
// off by the user and a USB dongle that the headset is on. The dongle is restarted, the
// built-in adapter stays off, and the headset is back.
#include "support/test_support.h"

#include "bluetooth/bluetooth_power.h"
#include "bluetooth/bluetooth_interlock.h"
#include "bluetooth/bluetooth_system.h"
#include "bluetooth/bluez_backend.h"
#include "core/clock.h"
#include "core/favorites.h"
#include "core/settings.h"
#include "rules/restart_bluetooth_rule.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMetaType>
#include <QDBusMessage>
#include <QTest>

namespace calmport::test {
namespace {

// Connected by the harness, on hci1 (tests/rules/CMakeLists.txt).
const QString headset = QStringLiteral("00:1B:66:AA:BB:CC");

// The Powered values asked of an adapter of the simulation, in order.
QList<bool> powerRequestsOf(const QString &adapter)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"), QStringLiteral("org.bluez.Mock"),
                                                       QStringLiteral("PowerRequestsOf"));
    call.setArguments({adapter});
    const QDBusMessage reply = QDBusConnection::systemBus().call(call);
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty())
        return {};
    return qdbus_cast<QList<bool>>(reply.arguments().at(0));
}

} // namespace

class RestartBluetoothBluezTest final : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void restartsTheAdapterTheHeadsetIsOn()
    {
        BluezBackend backend;
        QVERIFY(QTest::qWaitFor([&] { return backend.pairedDevice(headset).value_or(PairedDevice{}).connected; }, calmport::test::eventBoundMs));
        const QString builtIn = QStringLiteral("/org/bluez/hci0");
        const QString dongle = QStringLiteral("/org/bluez/hci1");
        QCOMPARE(backend.controllers(), (QStringList{builtIn, dongle}));
        QCOMPARE(backend.controllerOf(headset), dongle);
        QCOMPARE(backend.isControllerPowered(builtIn), false);

        BluetoothSystem bluetooth(backend, Clock::system());
        BluetoothPower power(backend, Clock::system());
        Settings settings;
        Favorites favorites(settings);
        BluetoothInterlock interlock;
        RestartBluetoothRule rule(bluetooth, power, favorites, interlock, Clock::system());
        calmport::test::ScopedTask task = rule.fix();
        QVERIFY(finish(task, 60000));
        QCOMPARE(QCoro::waitFor(*task).message(), QStringLiteral("OK - Bluetooth restarted, reconnected Test Headset"));
        QCOMPARE(powerRequestsOf(QStringLiteral("hci1")), (QList<bool>{false, true}));
        QCOMPARE(powerRequestsOf(QStringLiteral("hci0")), QList<bool>{});
        QCOMPARE(backend.isControllerPowered(builtIn), false);
        QCOMPARE(backend.isControllerPowered(dongle), true);
        QVERIFY(backend.pairedDevice(headset)->connected);
    }
};

} // namespace calmport::test

QTEST_GUILESS_MAIN(calmport::test::RestartBluetoothBluezTest)
#include "test_restart_bluetooth_bluez.moc"
