/*
 * Turns logind's PrepareForSleep signal into willSleep() and didWake(), and holds a delay lock
 * between sleeps. The lock is a file descriptor in m_inhibitor: logind hands it out in answer to
 * an asynchronous call, and closing it lets the system go on to sleep. m_asleep keeps a lock from
 * being requested or stored while the system is going down.
 */
#include "logind_sleep_watcher.h"

#include "logind.h"

#include "core/log.h"
#include "core/dbus_call.h"
#include "core/detach.h"

#include <QDBusConnectionInterface>
#include <QDBusMessage>
#include <QDBusReply>
#include <QDBusServiceWatcher>

namespace calmport {
namespace {
using logind::callTimeout;
using logind::manager;
using logind::service;
const QString path = logind::managerPath;
} // namespace

LogindSleepWatcher::LogindSleepWatcher(QDBusConnection bus, QObject *parent)
    : SleepWatcher(parent)
    , m_bus(std::move(bus))
{
    if (!m_bus.isConnected()) {
        qCInfo(lcSession) << "no system bus: sleep and wake are not watched";
        return;
    }
    m_watcher = new QDBusServiceWatcher(service, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this);
    connect(m_watcher, &QDBusServiceWatcher::serviceRegistered, this, [this] {
        subscribe();
        if (!m_asleep)
            detach(takeInhibitor());
    });
    // The lock ends with the logind that gave it. Dropping the dead descriptor lets
    // takeInhibitor() ask the next logind, as it returns early while one is held.
    connect(m_watcher, &QDBusServiceWatcher::serviceUnregistered, this, [this] { releaseInhibitor(); });

    // The signal match is keyed to logind's name, so only logind can announce sleep.
    subscribe();
    if (m_bus.interface() && m_bus.interface()->isServiceRegistered(service))
        detach(takeInhibitor());
    else
        qCInfo(lcSession) << "logind is not running: sleep and wake are watched once it starts";
}

LogindSleepWatcher::~LogindSleepWatcher() = default;

void LogindSleepWatcher::subscribe()
{
    if (m_subscribed)
        return;
    // A failed connect leaves the flag false, so logind's next registration tries again.
    m_subscribed = m_bus.connect(service, path, manager, QStringLiteral("PrepareForSleep"), this, SLOT(onPrepareForSleep(bool)));
}

QCoro::Task<> LogindSleepWatcher::takeInhibitor()
{
    if (m_inhibitor.isValid())
        co_return;
    const Lifetime::Watch alive = m_lifetime.watch();
    QDBusMessage call = QDBusMessage::createMethodCall(service, path, manager, QStringLiteral("Inhibit"));
    call << QStringLiteral("sleep") << QStringLiteral("Calmport")
         << QStringLiteral("Remember connected Bluetooth devices to restore them after wake") << QStringLiteral("delay");
    QCoro::Task<QDBusMessage> calling = callAwaited(m_bus, call, callTimeout);
    const QDBusMessage answer = co_await calling;
    if (!alive)
        co_return;
    const QDBusReply<QDBusUnixFileDescriptor> reply(answer);
    if (!reply.isValid()) {
        qCInfo(lcSession) << "no sleep delay lock:" << reply.error().message();
        co_return;
    }
    // Two requests can overlap, and sleep can begin while one waits. Returning here drops the
    // reply with its descriptor, which gives the surplus lock back.
    if (m_asleep || m_inhibitor.isValid())
        co_return; // the answer came too late to be of use
    m_inhibitor = reply.value();
}

void LogindSleepWatcher::releaseInhibitor()
{
    if (!m_inhibitor.isValid())
        return;
    m_inhibitor = QDBusUnixFileDescriptor(); // closing our copy of the fd releases the lock
}

void LogindSleepWatcher::onPrepareForSleep(bool sleeping)
{
    if (sleeping) {
        // Set before the lock goes, so that one still being asked for is not kept through the
        // sleep.
        m_asleep = true;
        Q_EMIT willSleep(); // handled synchronously: the snapshot is taken before we let go
        releaseInhibitor();
    } else {
        m_asleep = false;
        detach(takeInhibitor());
        Q_EMIT didWake();
    }
}

} // namespace calmport
