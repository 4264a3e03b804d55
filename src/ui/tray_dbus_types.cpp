/*
 * Turns the structures of the tray icon and its menu into D-Bus arguments and back, and images
 * into the pixel bytes a tray host expects. registerTrayDBusTypes has to run before such values
 * cross the bus, as it ties the types to their streaming operators. Each pair of operators goes
 * through the fields in one order, which is part of the wire format.
 */
#include "tray_dbus_types.h"

#include <QDBusMetaType>
#include <QtEndian>

namespace calmport {

IconPixmap IconPixmap::fromImage(const QImage &image)
{
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    // Four bytes a pixel: 22 by 22 gives 1936. The cast widens the product before it can overflow
    // int, and the bytes may start uninitialized because the loop writes them all. A null image
    // gives 0 by 0 and no bytes.
    IconPixmap pixmap{argb.width(), argb.height(), QByteArray(qsizetype(argb.width()) * argb.height() * 4, Qt::Uninitialized)};
    auto *out = reinterpret_cast<quint32 *>(pixmap.bytes.data());
    for (int y = 0; y < argb.height(); ++y) {
        const auto *line = reinterpret_cast<const quint32 *>(argb.constScanLine(y));
        // ARGB32 pixels are native integers, while the host wants alpha first: 0x80FF0000 lies in
        // little-endian memory as 00 00 FF 80 and goes out as 80 FF 00 00.
        for (int x = 0; x < argb.width(); ++x)
            *out++ = qToBigEndian(line[x]);
    }
    return pixmap;
}

// Runs for each StatusNotifierAdaptor built; registering a type again changes nothing.
void registerTrayDBusTypes()
{
    // The lists by the names signals and slots give them.
    qRegisterMetaType<IconPixmapList>("calmport::IconPixmapList");
    qRegisterMetaType<MenuItemPropertiesList>("calmport::MenuItemPropertiesList");
    qRegisterMetaType<MenuItemPropertyNamesList>("calmport::MenuItemPropertyNamesList");
    qRegisterMetaType<MenuEventList>("calmport::MenuEventList");
    qDBusRegisterMetaType<IconPixmap>();
    qDBusRegisterMetaType<IconPixmapList>();
    qDBusRegisterMetaType<ItemToolTip>();
    qDBusRegisterMetaType<MenuLayoutItem>();
    qDBusRegisterMetaType<MenuItemProperties>();
    qDBusRegisterMetaType<MenuItemPropertiesList>();
    qDBusRegisterMetaType<MenuItemPropertyNames>();
    qDBusRegisterMetaType<MenuItemPropertyNamesList>();
    qDBusRegisterMetaType<MenuEvent>();
    qDBusRegisterMetaType<MenuEventList>();
}

QDBusArgument &operator<<(QDBusArgument &argument, const IconPixmap &pixmap)
{
    argument.beginStructure();
    argument << pixmap.width << pixmap.height << pixmap.bytes;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, IconPixmap &pixmap)
{
    argument.beginStructure();
    argument >> pixmap.width >> pixmap.height >> pixmap.bytes;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const ItemToolTip &toolTip)
{
    argument.beginStructure();
    argument << toolTip.iconName << toolTip.pixmaps << toolTip.title << toolTip.text;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, ItemToolTip &toolTip)
{
    argument.beginStructure();
    argument >> toolTip.iconName >> toolTip.pixmaps >> toolTip.title >> toolTip.text;
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuLayoutItem &item)
{
    argument.beginStructure();
    argument << item.id << item.properties;
    // The children travel as variants (av), each holding a layout item.
    argument.beginArray(qMetaTypeId<QDBusVariant>());
    // Writing the wrapped child leads back to this operator, so the whole tree goes out nested. A
    // leaf writes an empty array, which still has its element type from beginArray.
    for (const MenuLayoutItem &child : item.children)
        argument << QDBusVariant(QVariant::fromValue(child));
    argument.endArray();
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuLayoutItem &item)
{
    argument.beginStructure();
    argument >> item.id >> item.properties;
    // Emptied first, so reading into an item used before does not add to its old children.
    item.children.clear();
    argument.beginArray();
    while (!argument.atEnd()) {
        QDBusVariant child;
        argument >> child;
        // Calls this operator for the child in turn; the recursion ends at an item whose array is
        // empty.
        item.children.append(qdbus_cast<MenuLayoutItem>(child.variant()));
    }
    argument.endArray();
    argument.endStructure();
    return argument;
}

QDBusArgument &operator<<(QDBusArgument &argument, const MenuEvent &event)
{
    argument.beginStructure();
    argument << event.id << event.eventId << event.data << event.timestamp;
    argument.endStructure();
    return argument;
}

const QDBusArgument &operator>>(const QDBusArgument &argument, MenuEvent &event)
{
    argument.beginStructure();
    argument >> event.id >> event.eventId >> event.data >> event.timestamp;
    argument.endStructure();
    return argument;
}

} // namespace calmport
