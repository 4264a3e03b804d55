#pragma once

#include <QColor>
#include <QRect>
#include <QString>

#include <chrono>
#include <functional>
#include <optional>

class QObject;
class QSystemTrayIcon;
class QWidget;

// What the tray needs of the X server directly. Without X11 (Wayland, a tray of D-Bus items)
// each gives what Qt knows.
namespace calmport {

// Where the tray icon is on screen, or an empty rectangle when the host does not say. A host
// that embeds the icon moves its window into its own, which Qt's geometry does not follow on
// X11: there the X server is asked.
QRect trayIconRect(const QSystemTrayIcon &icon);

// Sends what is queued for the X server now.
void flushToDisplay();

// Calls `docked` from the event loop once an X11 tray host has taken the icon's window into its
// own, after `patience` when it does not, or at once when no dock was asked for (no X11 tray,
// a tray of D-Bus items). Nothing is called once `context` is gone.
void whenIconDocked(QObject *context, std::chrono::milliseconds patience, std::function<void()> docked);

// Follows the X11 tray selection (_NET_SYSTEM_TRAY_S0): calls `changed(true)` when a tray host
// takes it (its MANAGER message on the root window) and `changed(false)` when that host's window
// goes. Returns whether a host holds it now. Without X11 it returns false and never calls.
// Nothing is called once `context` is gone.
bool followX11Tray(QObject *context, std::function<void(bool)> changed);

// The X11 tray host for the log: the selection owner's window and, where it tells, its program
// ("window 0x1e00003 (xfce4-panel)"); empty when no host holds the selection.
QString x11TrayOwner();

// The program of a process, from /proc; empty when it is gone or hidden.
QString processName(quint32 pid);

// The window Qt embeds in an X11 tray host for the icon, while it is embedded.
QWidget *embeddedIconWindow();

// The colour an X11 tray host asks its icons to draw in (_NET_SYSTEM_TRAY_COLORS); none when it
// does not say or there is no X11 tray.
std::optional<QColor> trayForeground();

// The tray host's background around the embedded icon, read from the screen; none before the
// icon is embedded.
std::optional<QColor> trayBackground(const QSystemTrayIcon &icon);

} // namespace calmport
