#include "tray_host.h"

#include "tray_x11.h"

#include "core/log.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QDBusServiceWatcher>
#include <QDBusVariant>

namespace calmport {
namespace {

const QString watcherService = QStringLiteral("org.kde.StatusNotifierWatcher");
const QString watcherPath = QStringLiteral("/StatusNotifierWatcher");

} // namespace

TrayHost::TrayHost(QDBusConnection bus, QObject *parent)
    : QObject(parent)
    , m_bus(std::move(bus))
    , m_watcher(new QDBusServiceWatcher(watcherService, m_bus, QDBusServiceWatcher::WatchForOwnerChange, this))
{
    m_x11 = followX11Tray(this, [this](bool held) { setX11(held); });
    // Qt's item asks whether a host is registered, not just whether the watcher runs: a watcher
    // whose bar has not yet registered its host shows nothing.
    connect(m_watcher, &QDBusServiceWatcher::serviceOwnerChanged, this, [this](const QString &, const QString &, const QString &owner) {
        if (owner.isEmpty())
            setItems(false);
        else
            askWatcher();
    });
    // From any sender: a watcher that just took the name may signal before the bus connection
    // has learnt who owns it, and a signal filtered by the name would be lost.
    for (const QString &signal : {QStringLiteral("StatusNotifierHostRegistered"), QStringLiteral("StatusNotifierHostUnregistered")})
        m_bus.connect(QString(), watcherPath, watcherService, signal, this, SLOT(askWatcher()));
    askWatcher();
}

QString TrayHost::describe() const
{
    if (m_x11 && m_items)
        return QStringLiteral("an X11 tray and a host of D-Bus items");
    if (m_x11)
        return QStringLiteral("an X11 tray");
    if (m_items)
        return QStringLiteral("a host of D-Bus items");
    return QStringLiteral("no tray host");
}

void TrayHost::askWatcher()
{
    if (!m_bus.isConnected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(watcherService, watcherPath, QStringLiteral("org.freedesktop.DBus.Properties"),
                                                       QStringLiteral("Get"));
    call << watcherService << QStringLiteral("IsStatusNotifierHostRegistered");
    auto *pending = new QDBusPendingCallWatcher(m_bus.asyncCall(call), this);
    connect(pending, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher *answer) {
        answer->deleteLater();
        const QDBusPendingReply<QDBusVariant> reply = *answer;
        // No watcher answers with an error: no host of D-Bus items.
        setItems(reply.isValid() && reply.value().variant().toBool());
    });
}

void TrayHost::setX11(bool held)
{
    const bool before = present();
    qCInfo(lcUi) << (held ? "tray host: an X11 tray took the system tray selection" : "tray host: the X11 tray went away");
    m_x11 = held;
    update(before);
}

void TrayHost::setItems(bool registered)
{
    if (registered == m_items)
        return;
    const bool before = present();
    qCInfo(lcUi) << (registered ? "tray host: a StatusNotifierWatcher with a registered host is on the session bus"
                                : "tray host: no StatusNotifierWatcher with a registered host any more");
    m_items = registered;
    update(before);
}

void TrayHost::update(bool before)
{
    if (present() != before)
        Q_EMIT presentChanged(present());
}

} // namespace calmport
