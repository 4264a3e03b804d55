/*
 * Keeps one instance per session by owning a well-known D-Bus name, and passes a later start's
 * request to the owner. A start exports its object and asks for the name, either giving up at once
 * or queueing for a limited time. When the name is taken, callRunning reaches the owner's Service,
 * which forwards the request to its handlers. A claim that does not end in ownership leaves no
 * object exported.
 */
#include "single_instance.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QEventLoop>
#include <QTimer>

#include <chrono>

namespace calmport::SingleInstance {
namespace {
using namespace std::chrono_literals;

constexpr std::chrono::milliseconds callTimeout = 5s;
// Flag and reply codes of the bus's RequestName method, as the D-Bus specification numbers them.
constexpr uint doNotQueue = 0x4;
constexpr uint primaryOwner = 1;
constexpr uint alreadyOwner = 4;

} // namespace

Service::Service(Handlers handlers, QObject *parent)
    : QObject(parent)
    , m_handlers(std::move(handlers))
{
}

void Service::Activate(const QVariantMap &)
{
    if (m_handlers.activate)
        m_handlers.activate();
}

void Service::Open(const QStringList &, const QVariantMap &)
{
    // Calmport opens no documents: opening it shows its window.
    Activate({});
}

void Service::ActivateAction(const QString &name, const QVariantList &, const QVariantMap &)
{
    // The error text travels back to the caller, where callRunning returns it.
    if (name != fixNowAction) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("Unknown action: ") + name);
        return;
    }
    if (m_handlers.fixNow)
        m_handlers.fixNow();
}

Claim claim(QDBusConnection bus, Service *service)
{
    // Export first, so calls that arrive as soon as the name is ours find the object.
    if (!bus.registerObject(objectPath, service, QDBusConnection::ExportScriptableSlots))
        return Claim::failed;
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    request << serviceName << doNotQueue;
    const QDBusMessage reply = bus.call(request, QDBus::Block, int(callTimeout.count()));
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().isEmpty()) {
        bus.unregisterObject(objectPath);
        return Claim::failed;
    }
    const uint answer = reply.arguments().constFirst().toUInt();
    // The second code means that this same connection held the name before the call, which is
    // ownership too.
    if (answer == primaryOwner || answer == alreadyOwner)
        return Claim::owned;
    bus.unregisterObject(objectPath);
    return Claim::taken;
}

// Unlike claim, stands in the bus's queue for the name, so that it passes here when the old copy
// lets go. Blocks for at most about the given patience, in a local event loop that still delivers
// D-Bus signals.
Claim claimAfterUpdate(QDBusConnection bus, Service *service, std::chrono::milliseconds patience)
{
    if (!bus.registerObject(objectPath, service, QDBusConnection::ExportScriptableSlots))
        return Claim::failed;
    QDBusConnectionInterface *names = bus.interface();
    QEventLoop loop;
    bool acquired = false;
    // The bus tells the queued owner when the name passes to it.
    QObject::connect(names, &QDBusConnectionInterface::serviceRegistered, &loop, [&](const QString &name) {
        if (name == serviceName) {
            acquired = true;
            loop.quit();
        }
    });
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = names->registerService(
        serviceName, QDBusConnectionInterface::QueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (!reply.isValid()) {
        bus.unregisterObject(objectPath);
        return Claim::failed;
    }
    if (reply.value() == QDBusConnectionInterface::ServiceRegistered)
        return Claim::owned;
    // Nothing else runs yet: the wait is the start itself, bounded.
    QTimer::singleShot(patience, &loop, &QEventLoop::quit);
    // A quit() made before exec() would not end the loop, so a name already acquired must skip it.
    if (!acquired)
        loop.exec();
    // Asks the bus as well, in case the name arrived but its signal was not handled before the
    // timeout.
    if (acquired || names->serviceOwner(serviceName).value() == bus.baseService())
        return Claim::owned;
    names->unregisterService(serviceName); // leaves the queue
    bus.unregisterObject(objectPath);
    return Claim::taken;
}

// The name goes before the object, the reverse of claiming: as long as calls are routed here by
// name, they find the object. A copy queued in claimAfterUpdate can then become the owner.
void release(QDBusConnection bus)
{
    bus.interface()->unregisterService(serviceName);
    bus.unregisterObject(objectPath);
}

QString callRunning(QDBusConnection bus, const QString &action)
{
    QDBusMessage call = QDBusMessage::createMethodCall(serviceName, objectPath, interfaceName,
                                                       action.isEmpty() ? QStringLiteral("Activate") : QStringLiteral("ActivateAction"));
    if (action.isEmpty())
        call << QVariantMap();
    else
        call << action << QVariantList() << QVariantMap();
    const QDBusMessage reply = bus.call(call, QDBus::Block, int(callTimeout.count()));
    // An empty result means success, so an error without a message is reported by its name. A call
    // that times out also arrives as an error message.
    if (reply.type() == QDBusMessage::ErrorMessage)
        return reply.errorMessage().isEmpty() ? reply.errorName() : reply.errorMessage();
    return {};
}

} // namespace calmport::SingleInstance
