/*
 * Puts the simulated BlueZ into the state a test asks for and reads back what it recorded, through
 * blocking D-Bus calls to its control interface. The backend under test learns of changes by
 * itself, so adding a device ends with a wait until the backend reports it. Making a world resets
 * the simulation first, and ready() tells whether the reset and the first sight of a powered
 * controller both succeeded.
 */
#include "bluez_world.h"

#include <QDBusArgument>
#include <QDBusConnection>
#include <QTest>

namespace calmport::test {
namespace {
constexpr int waitMs = 5000;
}

BluezWorld::BluezWorld()
{
    m_ready = ok(control(QStringLiteral("ResetState")));
    m_backend = std::make_unique<BluezBackend>();
    // A failed reset skips the wait, so ready() turns false without another 5 s.
    m_ready = m_ready && QTest::qWaitFor([this] { return m_backend->isControllerPowered(); }, waitMs);
}

QDBusMessage BluezWorld::control(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(QStringLiteral("org.bluez"), QStringLiteral("/"), QStringLiteral("org.bluez.Mock"), method);
    call.setArguments(arguments);
    const QDBusMessage reply = QDBusConnection::systemBus().call(call, QDBus::Block, waitMs);
    if (!ok(reply))
        qWarning().noquote() << "simulation control" << method << "failed:" << reply.errorName() << reply.errorMessage();
    return reply;
}

bool BluezWorld::seen(const QString &address, bool connected, bool present)
{
    // qWaitFor keeps processing events, which the blocking call in control() does not, so the
    // backend can take in the change here.
    return QTest::qWaitFor(
        [&] {
            const auto device = m_backend->pairedDevice(address);
            return present ? device && device->connected == connected : !device;
        },
        waitMs);
}

bool BluezWorld::addPaired(const QString &address, const QString &name, bool connected)
{
    return ok(control(QStringLiteral("AddDevice"), {address, name, true, connected})) && seen(address, connected);
}

bool BluezWorld::refuse(const QString &address)
{
    return ok(control(QStringLiteral("RefuseConnect"), {address, QStringLiteral("org.bluez.Error.Failed")}));
}

bool BluezWorld::setPowerBehaviour(Power behaviour)
{
    // Indexed by the value of Power, so the order must match the enum.
    static const QString names[] = {QStringLiteral("normal"), QStringLiteral("ignore-off"), QStringLiteral("stay-off")};
    return ok(control(QStringLiteral("SetPowerBehaviour"), {names[int(behaviour)]}));
}

int BluezWorld::connectCalls(const QString &address)
{
    const QDBusMessage reply = control(QStringLiteral("ConnectCalls"), {address});
    // -1 keeps a failed query from passing as no calls.
    return ok(reply) ? reply.arguments().value(0).toInt() : -1;
}

QList<bool> BluezWorld::powerRequests()
{
    const QDBusMessage reply = control(QStringLiteral("PowerRequests"));
    QList<bool> requests;
    if (!ok(reply) || reply.arguments().isEmpty())
        return requests;
    // The array arrives still marshalled and is read one bool at a time, in the order sent.
    const auto argument = reply.arguments().at(0).value<QDBusArgument>();
    argument.beginArray();
    while (!argument.atEnd()) {
        bool on = false;
        argument >> on;
        requests.append(on);
    }
    argument.endArray();
    return requests;
}

} // namespace calmport::test
