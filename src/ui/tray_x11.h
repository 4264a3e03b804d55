#pragma once

#include <QRect>

class QSystemTrayIcon;

// What the tray needs of the X server directly. Without X11 (Wayland, a tray of D-Bus items)
// each gives what Qt knows.
namespace calmport {

// Where the tray icon is on screen, or an empty rectangle when the host does not say. A host
// that embeds the icon moves its window into its own, which Qt's geometry does not follow on
// X11: there the X server is asked.
QRect trayIconRect(const QSystemTrayIcon &icon);

// Sends what is queued for the X server now.
void flushToDisplay();

} // namespace calmport
