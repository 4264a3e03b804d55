#include "tray_x11.h"

#include <QApplication>
#include <QGuiApplication>
#include <QSystemTrayIcon>
#include <QWidget>

#include <xcb/xcb.h>

#include <cstdlib>
#include <memory>

namespace calmport {
namespace {

// The X connection, when there is one: the offscreen platform answers as an X11 application
// but may have no connection.
xcb_connection_t *xConnection()
{
    auto *x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

// The window Qt embeds in an X11 tray host for the icon.
QWidget *embeddedIconWindow()
{
    for (QWidget *widget : QApplication::topLevelWidgets()) {
        if (widget->inherits("QSystemTrayIconSys") && widget->isVisible())
            return widget;
    }
    return nullptr;
}

} // namespace

QRect trayIconRect(const QSystemTrayIcon &icon)
{
    const QRect reported = icon.geometry();
    if (!reported.isValid() || reported.isEmpty())
        return {};
    xcb_connection_t *connection = xConnection();
    QWidget *window = embeddedIconWindow();
    if (!connection || !window)
        return reported;
    const auto id = xcb_window_t(window->winId());
    const xcb_window_t root = xcb_setup_roots_iterator(xcb_get_setup(connection)).data->root;
    const auto placeCookie = xcb_translate_coordinates(connection, id, root, 0, 0);
    const auto sizeCookie = xcb_get_geometry(connection, id);
    const std::unique_ptr<xcb_translate_coordinates_reply_t, decltype(&std::free)> place(
        xcb_translate_coordinates_reply(connection, placeCookie, nullptr), &std::free);
    const std::unique_ptr<xcb_get_geometry_reply_t, decltype(&std::free)> size(xcb_get_geometry_reply(connection, sizeCookie, nullptr), &std::free);
    if (!place || !size)
        return reported;
    return {place->dst_x, place->dst_y, size->width, size->height};
}

void flushToDisplay()
{
    if (xcb_connection_t *connection = xConnection())
        xcb_flush(connection);
}

} // namespace calmport
