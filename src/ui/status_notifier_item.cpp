/*
 * Exports the item and its menu on a D-Bus connection, then in two chained coroutines claims a bus
 * name and registers it with the watcher. The constructor starts that chain, and a new watcher
 * owner repeats its second half. A change of alert or tooltip updates the stored values first and
 * then signals, so the adaptor reads the new state. Host calls come in through the adaptor and
 * leave as activated or contextMenuRequested, sharing one activation token.
 */
#include "status_notifier_item.h"

#include "dbus_menu.h"
#include "dbus_menu_adaptor.h"
#include "status_notifier_adaptor.h"
#include "tray_icon.h"

#include "core/dbus_call.h"
#include "core/detach.h"
#include "core/log.h"

#include <QCoreApplication>
#include <QDBusConnectionInterface>
#include <QDBusServiceWatcher>
#include <QMenu>

namespace calmport {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
constexpr std::chrono::seconds callTimeout{5};

} // namespace

StatusNotifierItem::StatusNotifierItem(QDBusConnection bus, const QString &bundle, Clock &clock, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_bundle(bundle)
    , m_menu(std::make_unique<DBusMenu>())
    , m_menuAdaptor(std::make_unique<DBusMenuAdaptor>(*m_menu))
    , m_adaptor(std::make_unique<StatusNotifierAdaptor>(*this))
    , m_watcherWatch(new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this))
    , m_clock(clock)
{
    syncIcon();
    m_attentionIconName = TrayIcon::themed(true, m_bundle).name;
    static int count = 0;
    // The count keeps several items of one process apart: in process 4711 the first asks for
    // org.kde.StatusNotifierItem-4711-1, the second for the same with -2 at its end.
    m_service = QStringLiteral("org.kde.StatusNotifierItem-%1-%2").arg(QCoreApplication::applicationPid()).arg(++count);
    const auto exported = QDBusConnection::ExportAllSlots | QDBusConnection::ExportAllSignals | QDBusConnection::ExportAllProperties;
    m_bus.registerObject(itemPath, m_adaptor.get(), exported);
    m_bus.registerObject(menuPath, m_menuAdaptor.get(), exported);
    // An empty owner means the watcher left the bus. Before m_named is set there is nothing to
    // repeat, as claimingName registers once it has settled the name.
    connect(m_watcherWatch, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &owner) {
        if (!owner.isEmpty() && m_named)
            detach(registering());
    });
    detach(claimingName());
}

StatusNotifierItem::~StatusNotifierItem()
{
    // Taken off the bus here, before the members are destroyed and the adaptors with them.
    m_bus.unregisterObject(itemPath);
    m_bus.unregisterObject(menuPath);
    // Not waited for: the name goes with the connection at the latest.
    if (m_service != m_bus.baseService()) {
        // The connection's unique name cannot be released, so this is for the name asked for, even
        // if the reply to that request is still awaited.
        QDBusMessage release = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                              QStringLiteral("org.freedesktop.DBus"), QStringLiteral("ReleaseName"));
        release << m_service;
        m_bus.send(release);
    }
}

QCoro::Task<> StatusNotifierItem::claimingName()
{
    // The item may be destroyed during a co_await, so each one is followed by a check of alive
    // before a member is touched again. The coroutine works on its own copy of the connection for
    // the same reason.
    const Lifetime::Watch alive = m_lifetime.watch();
    const QDBusConnection bus = m_bus;
    // A name of its own, as hosts expect of an item; the connection's unique name where that
    // is refused.
    QDBusMessage request = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                          QStringLiteral("org.freedesktop.DBus"), QStringLiteral("RequestName"));
    constexpr uint doNotQueue = 4, primaryOwner = 1;
    request << m_service << doNotQueue;
    QCoro::Task<QDBusMessage> requesting = callAwaited(bus, request, callTimeout);
    const QDBusMessage reply = co_await requesting;
    if (!alive)
        co_return;
    // An error or an empty reply also falls back, since a missing argument converts to 0. Reply 1
    // keeps the name; reply 3, the name being taken, leaves the item with the unique name, such as
    // :1.42.
    if (reply.type() != QDBusMessage::ReplyMessage || reply.arguments().value(0).toUInt() != primaryOwner)
        m_service = m_bus.baseService();
    m_named = true;
    co_await registering();
}

void StatusNotifierItem::setMenu(QMenu &menu)
{
    m_menu->setMenu(&menu);
}

QCoro::Task<> StatusNotifierItem::registering()
{
    const Lifetime::Watch alive = m_lifetime.watch();
    const QDBusConnection bus = m_bus;
    // The watcher by its unique name, for the log; asked first, since a reply does not say.
    QDBusMessage ownerCall = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.DBus"), QStringLiteral("/org/freedesktop/DBus"),
                                                            QStringLiteral("org.freedesktop.DBus"), QStringLiteral("GetNameOwner"));
    ownerCall << watcherService;
    QCoro::Task<QDBusMessage> askingOwner = callAwaited(bus, ownerCall, callTimeout);
    const QDBusMessage owner = co_await askingOwner;
    if (!alive)
        co_return;
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, QStringLiteral("/StatusNotifierWatcher"), watcherService,
                                                       QStringLiteral("RegisterStatusNotifierItem"));
    call << m_service;
    QCoro::Task<QDBusMessage> asking = callAwaited(bus, call, callTimeout);
    const QDBusMessage reply = co_await asking;
    if (!alive)
        co_return;
    if (reply.type() == QDBusMessage::ReplyMessage) {
        m_watcher = owner.arguments().isEmpty() ? QString() : owner.arguments().constFirst().toString();
        Q_EMIT registered(m_watcher);
    } else {
        // No retry here: the next attempt comes when the watcher's name gets a new owner.
        Q_EMIT refused(reply.errorMessage());
    }
}

void StatusNotifierItem::setAlert(bool alert)
{
    if (std::exchange(m_alert, alert) == alert)
        return;
    const QString themePath = m_iconThemePath;
    syncIcon();
    Q_EMIT iconChanged(themePath != m_iconThemePath);
}

void StatusNotifierItem::setToolTip(const QString &text)
{
    if (std::exchange(m_toolTip, text) != text)
        Q_EMIT toolTipChanged();
}

void StatusNotifierItem::syncIcon()
{
    const TrayIcon::Themed themed = TrayIcon::themed(m_alert, m_bundle);
    m_iconName = themed.name;
    m_iconThemePath = themed.themePath;
}

const IconPixmapList &StatusNotifierItem::pixmaps(bool alert) const
{
    // Slot 0 is the calm form, slot 1 the alert. Each is filled at its first request and then
    // kept, so the returned reference stays valid as long as the item.
    std::optional<IconPixmapList> &pixmaps = m_pixmaps[alert ? 1 : 0];
    if (!pixmaps) {
        // The outlined mark, which shows on light and dark bars alike.
        const QIcon icon = TrayIcon::image(alert);
        pixmaps.emplace();
        for (const int size : {16, 22, 32, 48, 64})
            pixmaps->append(IconPixmap::fromImage(icon.pixmap(size, size).toImage()));
    }
    return *pixmaps;
}

void StatusNotifierItem::activate(const QPoint &point, const QString &sender)
{
    // A token is the host's grant for the click it just handled: another peer's, or one left
    // from long ago, would focus a window the person did not ask for.
    const qint64 age = m_tokenTime.isValid() ? m_tokenTime.msecsTo(m_clock.now()) : -1;
    // The age is -1 without a token, and negative too if the clock was set back. With the 3 s
    // lifetime, an Activate 2000 ms after the token gets it, and one after 3001 ms gets an empty
    // string.
    const bool fresh = age >= 0 && age <= std::chrono::milliseconds(tokenLifetime).count();
    const QString token = fresh && sender == m_tokenSender ? m_token : QString();
    // Cleared before the signal, so a token is handed out once at most; the copy above carries it
    // on.
    dropActivationToken();
    Q_EMIT activated(point, token);
}

void StatusNotifierItem::contextMenu(const QPoint &point)
{
    dropActivationToken();
    Q_EMIT contextMenuRequested(point);
}

void StatusNotifierItem::provideActivationToken(const QString &token, const QString &sender)
{
    // A second token replaces the first, whichever host sent it.
    m_token = token;
    m_tokenSender = sender;
    m_tokenTime = m_clock.now();
}

void StatusNotifierItem::dropActivationToken()
{
    m_token.clear();
    m_tokenSender.clear();
    m_tokenTime = {};
}

} // namespace calmport
