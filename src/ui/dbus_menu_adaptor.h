/*
 * Answers a menu host's calls from a DBusMenu and sends that menu's change signals on over the
 * bus. An id the menu does not know gets an InvalidArgs error in the calls for one entry; the
 * group calls leave it out or list it.
 */
#pragma once

#include "tray_dbus_types.h"

#include <QDBusContext>
#include <QObject>

namespace calmport {

class DBusMenu;

// com.canonical.dbusmenu over D-Bus for a DBusMenu: what hosts call, checked, with an error
// for an entry that is not there. Registered on the bus as an object of its own.
class DBusMenuAdaptor : public QObject, protected QDBusContext
{
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "com.canonical.dbusmenu")
    Q_PROPERTY(uint Version READ version)
    Q_PROPERTY(QString TextDirection READ textDirection)
    Q_PROPERTY(QString Status READ status)
    Q_PROPERTY(QStringList IconThemePath READ iconThemePath)
public:
    explicit DBusMenuAdaptor(DBusMenu &menu, QObject *parent = nullptr);

    uint version() const { return 3; }
    QString textDirection() const;
    QString status() const { return QStringLiteral("normal"); }
    QStringList iconThemePath() const { return {}; }

public Q_SLOTS:
    // Qt D-Bus replies with the return value first, then the non-const reference: revision, then
    // layout. moc keeps these type names as text, hence the written-out namespace.
    uint GetLayout(int parentId, int recursionDepth, const QStringList &propertyNames, calmport::MenuLayoutItem &layout);
    calmport::MenuItemPropertiesList GetGroupProperties(const QList<int> &ids, const QStringList &propertyNames);
    QDBusVariant GetProperty(int id, const QString &name);
    void Event(int id, const QString &eventId, const QDBusVariant &data, uint timestamp);
    QList<int> EventGroup(const calmport::MenuEventList &events);
    bool AboutToShow(int id);
    QList<int> AboutToShowGroup(const QList<int> &ids, QList<int> &idErrors);

Q_SIGNALS:
    void ItemsPropertiesUpdated(const calmport::MenuItemPropertiesList &updatedProps, const calmport::MenuItemPropertyNamesList &removedProps);
    void LayoutUpdated(uint revision, int parent);
    void ItemActivationRequested(int id, uint timestamp);

private:
    // Works only while a call from the bus is being handled; what the slot returns after it is
    // ignored.
    void refuseUnknown(int id);

    // Not owned: it must outlive the calls made here.
    DBusMenu &m_menu;
};

} // namespace calmport
