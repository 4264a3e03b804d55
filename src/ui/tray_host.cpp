/*
 * Keeps two independent facts, whether an X11 tray holds the selection and whether a D-Bus watcher
 * has a host, and folds them into one presence signal. X11 news arrives through a callback with
 * the new state in it, while D-Bus signals only prompt a fresh question to the watcher, whose
 * reply is awaited without blocking. Both paths note the presence before they change the state and
 * then compare, so listeners hear of a change in the sum rather than in either part.
 */
#include "tray_host.h"

#include "tray_x11.h"

#include "core/dbus_call.h"
#include "core/detach.h"
#include "core/log.h"

#include <QDBusMessage>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace calmport {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");
constexpr std::chrono::seconds callTimeout{5};

} // namespace

TrayHost::TrayHost(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_watcher(new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    // The return value is the state at the start; it is stored directly because the callback
    // reports later changes.
    m_x11 = followX11Tray(this, [this](bool held) { setX11(held); });
    if (m_x11)
        m_x11Owner = x11TrayOwner();
    // Whether a host is registered, not just whether the watcher runs: a watcher whose bar has
    // not yet registered its host shows nothing.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &owner) {
        if (owner.isEmpty())
            setItems(false, {});
        else
            askWatcher();
    });
    // From any sender: a watcher that just took the name may signal before the bus connection
    // has learnt who owns it, and a signal filtered by the name would be lost.
    for (const QString &signal : {QStringLiteral("StatusNotifierHostRegistered"), QStringLiteral("StatusNotifierHostUnregistered")})
        m_bus.connect(QString(), watcherPath, watcherService, signal, this, SLOT(askWatcher()));
    // Signals tell only of changes, so the current state has to be asked for once. Without a bus
    // connection this settles the answer inside the constructor, before anyone can connect to
    // presentChanged, so a creator must also read present().
    askWatcher();
}

QString TrayHost::describe() const
{
    QStringList hosts;
    if (m_items)
        hosts.append(describeItems());
    if (m_x11)
        hosts.append(describeX11());
    return hosts.isEmpty() ? QStringLiteral("no tray host") : hosts.join(QStringLiteral(" and "));
}

QString TrayHost::describeX11() const
{
    return m_x11 ? QStringLiteral("the XEmbed tray of %1").arg(m_x11Owner) : QStringLiteral("no XEmbed tray");
}

QString TrayHost::describeItems() const
{
    return m_items ? QStringLiteral("the StatusNotifierWatcher %1").arg(m_watcherOwner) : QStringLiteral("the StatusNotifierWatcher, named once it answers");
}

void TrayHost::askWatcher()
{
    // A missing bus counts as an answer too, otherwise present() would stay false even with an X11
    // tray there.
    if (m_bus.isConnected())
        detach(askingWatcher());
    else
        setItems(false, {});
}

QCoro::Task<> TrayHost::askingWatcher()
{
    // Taken before the first suspension, along with a copy of the connection: after a co_await the
    // object may be gone, so no member is touched until `alive` has been checked.
    const Lifetime::Watch alive = m_lifetime.watch();
    const QDBusConnection bus = m_bus;
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    QCoro::Task<QDBusMessage> asking = callAwaited(bus, call, callTimeout);
    const QDBusMessage registered = co_await asking;
    // No watcher answers with an error: no host of D-Bus items.
    const bool hasHost = registered.type() == QDBusMessage::ReplyMessage && !registered.arguments().isEmpty()
                         && registered.arguments().constFirst().value<QDBusVariant>().variant().toBool();
    // The replying connection's unique name, such as :1.42, which differs when another process
    // takes over the watcher's name. The program name added below is only for the log; without it
    // the bus name stands alone.
    QString watcher = registered.service();
    if (hasHost && !watcher.isEmpty()) {
        QDBusMessage pidCall = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetConnectionUnixProcessID"));
        pidCall << watcher;
        QCoro::Task<QDBusMessage> askingPid = callAwaited(bus, pidCall, callTimeout);
        const QDBusMessage pid = co_await askingPid;
        if (const QString program = pid.arguments().isEmpty() ? QString() : processName(pid.arguments().constFirst().toUInt()); !program.isEmpty())
            watcher += QStringLiteral(" (%1)").arg(program);
    }
    if (alive)
        setItems(hasHost, watcher);
}

void TrayHost::setX11(bool held)
{
    const bool before = present();
    m_x11 = held;
    if (held) {
        m_x11Owner = x11TrayOwner();
        qCInfo(lcUi).noquote() << "tray host: the XEmbed tray of" << m_x11Owner << "took the system tray selection";
    } else {
        qCInfo(lcUi).noquote() << "tray host: the XEmbed tray of" << m_x11Owner << "went away";
        m_x11Owner.clear();
    }
    update(before);
}

void TrayHost::setItems(bool registered, const QString &watcher)
{
    const bool before = present();
    // True for the first answer only. If that answer is "no host", nothing differs from the
    // initial state, yet presentChanged must still go out for those waiting on it.
    const bool first = !std::exchange(m_answered, true);
    if (registered == m_items && (!registered || watcher == m_watcherOwner)) {
        update(before, first);
        return;
    }
    if (registered)
        qCInfo(lcUi).noquote() << "tray host: the StatusNotifierWatcher" << watcher << "has a host of D-Bus items registered";
    else
        qCInfo(lcUi).noquote() << "tray host: the StatusNotifierWatcher" << m_watcherOwner << "has no host registered any more, or went away";
    m_items = registered;
    m_watcherOwner = registered ? watcher : QString();
    update(before, first);
}

void TrayHost::update(bool before, bool first)
{
    // With an X11 tray held, losing the D-Bus host leaves presence true before and after, so
    // nothing is emitted.
    if (first || present() != before)
        Q_EMIT presentChanged(present());
}

} // namespace calmport
