#include "dbus_menu_adaptor.h"

#include "dbus_menu.h"

#include <QDBusError>
#include <QGuiApplication>
#include <QSet>

namespace calmport {

DBusMenuAdaptor::DBusMenuAdaptor(DBusMenu &menu, QObject *parent) : QObject(parent), m_menu(menu)
{
    registerTrayDBusTypes();
    connect(&menu, &DBusMenu::layoutUpdated, this, &DBusMenuAdaptor::LayoutUpdated);
    connect(&menu, &DBusMenu::propertiesUpdated, this, &DBusMenuAdaptor::ItemsPropertiesUpdated);
}

QString DBusMenuAdaptor::textDirection() const
{
    return QGuiApplication::isRightToLeft() ? QStringLiteral("rtl") : QStringLiteral("ltr");
}

void DBusMenuAdaptor::refuseUnknown(int id)
{
    sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("no menu entry %1").arg(id));
}

uint DBusMenuAdaptor::GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, MenuLayoutItem &layout)
{
    const auto found = m_menu.layout(parentId, recursionDepth, propertyNames);
    if (!found) {
        refuseUnknown(parentId);
        return 0;
    }
    layout = *found;
    return m_menu.revision();
}

MenuItemPropertiesList DBusMenuAdaptor::GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames)
{
    // Entries that are gone are left out: the host may ask about ones it saw a moment ago.
    // Each entry once, however often a peer names it.
    MenuItemPropertiesList found;
    QSet<int> seen;
    for (const int id : ids) {
        if (found.size() == m_menu.size())
            break;
        if (!m_menu.knows(id) || seen.contains(id))
            continue;
        seen.insert(id);
        found.append({id, *m_menu.properties(id, propertyNames)});
    }
    return found;
}

QDBusVariant DBusMenuAdaptor::GetProperty(int id, const QString &name)
{
    const auto properties = m_menu.properties(id, {name});
    if (!properties) {
        refuseUnknown(id);
        return {};
    }
    if (!properties->contains(name)) {
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("menu entry %1 has no property %2").arg(id).arg(name));
        return {};
    }
    return QDBusVariant(properties->value(name));
}

void DBusMenuAdaptor::Event(int id, const QString &eventId, const QDBusVariant &, uint)
{
    if (!m_menu.event(id, eventId))
        refuseUnknown(id);
}

QList<int> DBusMenuAdaptor::EventGroup(const MenuEventList &events)
{
    QList<int> errors;
    // One click per entry however often a peer lists it: each would run the entry's action.
    QSet<std::pair<int, QString>> seen;
    for (const MenuEvent &event : events) {
        if (seen.contains({event.id, event.eventId}))
            continue;
        seen.insert({event.id, event.eventId});
        if (!m_menu.event(event.id, event.eventId))
            errors.append(event.id);
    }
    if (!seen.isEmpty() && errors.size() == seen.size())
        sendErrorReply(QDBusError::InvalidArgs, QStringLiteral("none of the menu entries is there"));
    return errors;
}

bool DBusMenuAdaptor::AboutToShow(int id)
{
    if (!m_menu.aboutToShow(id))
        refuseUnknown(id);
    // The entries that change are told through LayoutUpdated and ItemsPropertiesUpdated.
    return false;
}

QList<int> DBusMenuAdaptor::AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors)
{
    // Each id once, and errors no more than the menu has entries: a peer's list may be long.
    QSet<int> seen;
    for (const int id : ids) {
        if (seen.contains(id))
            continue;
        seen.insert(id);
        if (!m_menu.aboutToShow(id) && idErrors.size() < m_menu.size())
            idErrors.append(id);
    }
    return {};
}

} // namespace calmport
