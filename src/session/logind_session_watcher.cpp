/*
 * Finds logind's object for a login session and mirrors its Active property in m_active. The
 * search, by session id and then by process, ends in follow(), which stores the path, subscribes
 * to changes and starts a first read. That read and the change signal both end in setActive(),
 * which announces real changes. The D-Bus calls are coroutines run detached on the event loop, so
 * each checks after its wait that the watcher still exists. Failed calls are logged and leave
 * m_active as it was.
 */
#include "logind_session_watcher.h"

#include "logind.h"

#include "core/dbus_call.h"
#include "core/detach.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusObjectPath>
#include <QDBusReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace calmport {
namespace {
using logind::callTimeout;
using logind::service;
const QString sessionInterface = logind::session;
const QString properties = QStringLiteral("org.freedesktop.DBus.Properties");
const QString active = QStringLiteral("Active");

QDBusMessage managerCall(const QString &method, const QVariantList &arguments)
{
    QDBusMessage call = QDBusMessage::createMethodCall(service, logind::managerPath, logind::manager, method);
    call.setArguments(arguments);
    return call;
}
} // namespace

LogindSessionWatcher::LogindSessionWatcher(QDBusConnection bus, QString sessionId, QObject *parent)
    : SessionWatcher(parent)
    , m_bus(std::move(bus))
    , m_sessionId(std::move(sessionId))
{
    if (!m_bus.isConnected()) {
        qCInfo(lcSession) << "no system bus: the login session counts as active";
        return;
    }
    // logind restarted: the same session, followed again.
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForRegistration, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        // An empty path means the search has not succeeded yet, so it runs again. A known path is
        // already subscribed, and only its value needs a new read.
        if (m_path.isEmpty())
            detach(findSession());
        else
            detach(readActive());
    });
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(service))
        detach(findSession());
    else
        qCInfo(lcSession) << "logind is not running: the login session counts as active until it tells";
}

LogindSessionWatcher::~LogindSessionWatcher() = default;

QCoro::Task<> LogindSessionWatcher::findSession()
{
    if (m_sessionId.isEmpty()) {
        QCoro::Task<> finding = findByProcess();
        co_await finding;
        co_return;
    }
    const Lifetime::Watch alive = m_lifetime.watch();
    QCoro::Task<QDBusMessage> calling = callAwaited(m_bus, managerCall(QStringLiteral("GetSession"), {m_sessionId}), callTimeout);
    const QDBusMessage answer = co_await calling;
    const QDBusReply<QDBusObjectPath> reply(answer);
    // The watcher may have been destroyed during the wait, so members are off limits until this
    // check; the lines between the wait and here use only locals.
    if (!alive)
        co_return;
    if (reply.isValid()) {
        follow(reply.value().path());
        co_return;
    }
    qCInfo(lcSession).noquote() << "logind knows no session" << m_sessionId << "(" + reply.error().message() + "): asking by process";
    QCoro::Task<> finding = findByProcess();
    co_await finding;
}

// Last step of the search: on failure m_path stays empty, so the next time logind registers, the
// search starts over.
QCoro::Task<> LogindSessionWatcher::findByProcess()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    const QDBusMessage call = managerCall(QStringLiteral("GetSessionByPID"), {quint32(QCoreApplication::applicationPid())});
    QCoro::Task<QDBusMessage> calling = callAwaited(m_bus, call, callTimeout);
    const QDBusMessage answer = co_await calling;
    const QDBusReply<QDBusObjectPath> reply(answer);
    if (!alive)
        co_return;
    if (reply.isValid())
        follow(reply.value().path());
    else
        qCInfo(lcSession).noquote() << "no login session for this process (" + reply.error().name() + "): it counts as active";
}

void LogindSessionWatcher::follow(const QString &path)
{
    m_path = path;
    // Keyed to logind's name: only logind can say the session changed.
    m_bus.connect(service, path, properties, QStringLiteral("PropertiesChanged"), this,
                  SLOT(onPropertiesChanged(QString, QVariantMap, QStringList)));
    // Read after subscribing: a change between the two steps then arrives as a signal, while the
    // other order could miss it.
    detach(readActive());
}

QCoro::Task<> LogindSessionWatcher::readActive()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    QDBusMessage call = QDBusMessage::createMethodCall(service, m_path, properties, QStringLiteral("Get"));
    call << sessionInterface << active;
    QCoro::Task<QDBusMessage> calling = callAwaited(m_bus, call, callTimeout);
    const QDBusMessage answer = co_await calling;
    const QDBusReply<QDBusVariant> reply(answer);
    if (!alive)
        co_return;
    // A failed read keeps the last known state rather than falling back to active.
    if (!reply.isValid()) {
        qCInfo(lcSession).noquote() << "cannot read whether session" << m_path << "is active (" + reply.error().message() + ")";
        co_return;
    }
    setActive(reply.value().variant().toBool());
}

void LogindSessionWatcher::onPropertiesChanged(const QString &interface, const QVariantMap &changed, const QStringList &invalidated)
{
    if (interface != sessionInterface)
        return;
    // The signal carries either the new value or, among the invalidated names, just the property's
    // name; the latter needs a read to learn the value.
    if (changed.contains(active))
        setActive(changed.value(active).toBool());
    else if (invalidated.contains(active))
        detach(readActive());
}

void LogindSessionWatcher::setActive(bool isActive)
{
    // m_active starts out true, so a first answer of true ends here, with no log line and no
    // signal.
    if (isActive == m_active)
        return;
    m_active = isActive;
    if (isActive)
        qCInfo(lcSession).noquote() << "login session" << m_path << "is active again";
    else
        qCInfo(lcSession).noquote() << "login session" << m_path << "is not the active one: another session is in front";
    Q_EMIT activeChanged();
}

} // namespace calmport
