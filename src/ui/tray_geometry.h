#pragma once

#include <QRect>

class QSystemTrayIcon;

namespace calmport {

// Where the tray icon is on screen, or an empty rectangle when the host does not say. A host
// that embeds the icon moves its window into its own, which Qt's geometry does not follow on
// X11: there the X server is asked.
QRect trayIconRect(const QSystemTrayIcon &icon);

} // namespace calmport
