#pragma once

#include <QDBusArgument>
#include <QDBusVariant>
#include <QImage>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariantMap>

// The structures StatusNotifierItem and com.canonical.dbusmenu send, as Qt D-Bus types.
namespace calmport {

// One picture of an icon: ARGB32 in network byte order, (iiay).
struct IconPixmap
{
    int width = 0;
    int height = 0;
    QByteArray bytes;

    static IconPixmap fromImage(const QImage &image);
};
using IconPixmapList = QList<IconPixmap>;

// (sa(iiay)ss): an icon's name, its pictures, a title and a longer text.
struct ItemToolTip
{
    QString iconName;
    IconPixmapList pixmaps;
    QString title;
    QString text;
};

// A menu entry with its properties and, as far as asked, its children: (ia{sv}av).
struct MenuLayoutItem
{
    int id = 0;
    QVariantMap properties;
    QList<MenuLayoutItem> children;
};

// A menu entry's id with something of it: (ia{sv}) its properties, (ias) the names of those it
// no longer has.
template<typename T>
struct MenuEntryPart
{
    int id = 0;
    T value;
};
using MenuItemProperties = MenuEntryPart<QVariantMap>;
using MenuItemPropertiesList = QList<MenuItemProperties>;
using MenuItemPropertyNames = MenuEntryPart<QStringList>;
using MenuItemPropertyNamesList = QList<MenuItemPropertyNames>;

// (isvu): one event of EventGroup.
struct MenuEvent
{
    int id = 0;
    QString eventId;
    QDBusVariant data;
    uint timestamp = 0;
};
using MenuEventList = QList<MenuEvent>;

// Makes the types above known to Qt D-Bus; once per process is enough, more is harmless.
void registerTrayDBusTypes();

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap);
const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap);
QDBusArgument &operator<<(QDBusArgument &argument, const ItemToolTip &toolTip);
const QDBusArgument &operator>>(const QDBusArgument &argument, ItemToolTip &toolTip);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item);
template<typename T>
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEntryPart<T> &part)
{
    argument.beginStructure();
    argument << part.id << part.value;
    argument.endStructure();
    return argument;
}

template<typename T>
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEntryPart<T> &part)
{
    argument.beginStructure();
    argument >> part.id >> part.value;
    argument.endStructure();
    return argument;
}
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event);

} // namespace calmport

Q_DECLARE_METATYPE(calmport::IconPixmap)
Q_DECLARE_METATYPE(calmport::ItemToolTip)
Q_DECLARE_METATYPE(calmport::MenuLayoutItem)
Q_DECLARE_METATYPE(calmport::MenuItemProperties)
Q_DECLARE_METATYPE(calmport::MenuItemPropertyNames)
Q_DECLARE_METATYPE(calmport::MenuEvent)
