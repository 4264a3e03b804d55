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

// (ia{sv}): an entry's properties.
struct MenuItemProperties
{
    int id = 0;
    QVariantMap properties;
};
using MenuItemPropertiesList = QList<MenuItemProperties>;

// (ias): the properties an entry no longer has.
struct MenuItemPropertyNames
{
    int id = 0;
    QStringList names;
};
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
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemProperties &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemProperties &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuItemPropertyNames &item);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuItemPropertyNames &item);
QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event);
const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event);

} // namespace calmport

Q_DECLARE_METATYPE(calmport::IconPixmap)
Q_DECLARE_METATYPE(calmport::ItemToolTip)
Q_DECLARE_METATYPE(calmport::MenuLayoutItem)
Q_DECLARE_METATYPE(calmport::MenuItemProperties)
Q_DECLARE_METATYPE(calmport::MenuItemPropertyNames)
Q_DECLARE_METATYPE(calmport::MenuEvent)
