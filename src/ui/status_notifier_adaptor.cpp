/*
 * Answers a tray host's property reads and calls by passing them on to the item, and turns the
 * item's change signals into the New* signals the host listens for. Activate spends the stored
 * activation token and the other pointer calls drop it, so a token serves the next such call or
 * none.
 */
#include "status_notifier_adaptor.h"

#include "status_notifier_item.h"

#include "core/log.h"

#include <QDBusError>
#include <QDBusMessage>

namespace calmport {

// The item builds this object in its own initializer list, before its later members exist, so the
// constructor only keeps the reference and connects to its signals.
StatusNotifierAdaptor::StatusNotifierAdaptor(StatusNotifierItem &item, QObject *parent) : QObject(parent), m_item(item)
{
    registerTrayDBusTypes();
    // The attention icon is the same throughout: only the icon itself is new.
    connect(&item, &StatusNotifierItem::iconChanged, this, [this](bool themePathChanged) {
        // The folder goes out before the icon, so a host that reloads on NewIcon already knows
        // where to look.
        if (themePathChanged)
            Q_EMIT NewIconThemePath(iconThemePath());
        Q_EMIT NewIcon();
    });
    connect(&item, &StatusNotifierItem::toolTipChanged, this, &StatusNotifierAdaptor::NewToolTip);
}

// Always active: the alert is the icon's own form, which every host shows.
QString StatusNotifierAdaptor::status() const
{
    return QStringLiteral("Active");
}

QString StatusNotifierAdaptor::iconName() const
{
    return m_item.iconName();
}

QString StatusNotifierAdaptor::iconThemePath() const
{
    return m_item.iconThemePath();
}

IconPixmapList StatusNotifierAdaptor::iconPixmap() const
{
    return m_item.pixmaps(m_item.alert());
}

QString StatusNotifierAdaptor::attentionIconName() const
{
    return m_item.attentionIconName();
}

IconPixmapList StatusNotifierAdaptor::attentionIconPixmap() const
{
    return m_item.pixmaps(true);
}

ItemToolTip StatusNotifierAdaptor::toolTip() const
{
    return {m_item.iconName(), {}, QStringLiteral("Calmport"), m_item.toolTip()};
}

QDBusObjectPath StatusNotifierAdaptor::menu() const
{
    return QDBusObjectPath(StatusNotifierItem::menuPath);
}

void StatusNotifierAdaptor::Activate(int x, int y)
{
    // The sender's bus name comes from the D-Bus call being handled, so this slot is meant to be
    // called over the bus.
    m_item.activate({x, y}, message().service());
}

void StatusNotifierAdaptor::SecondaryActivate(int, int)
{
    m_item.dropActivationToken();
    qCInfo(lcUi) << "tray icon: the host asked for the secondary action, which Calmport has none of";
}

void StatusNotifierAdaptor::ContextMenu(int x, int y)
{
    m_item.contextMenu({x, y});
}

void StatusNotifierAdaptor::Scroll(int, const QString &orientation)
{
    m_item.dropActivationToken();
    // The delta is ignored. With any other orientation, say "diagonal", the caller gets
    // InvalidArgs, and the token is gone by then.
    if (orientation != QLatin1String("horizontal") && orientation != QLatin1String("vertical"))
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no orientation %1").arg(orientation));
}

void StatusNotifierAdaptor::ProvideXdgActivationToken(const QString &token)
{
    m_item.provideActivationToken(token, message().service());
}

} // namespace calmport
