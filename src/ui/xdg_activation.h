#pragma once

#include <QString>

class QWindow;

namespace calmport {

// Brings `window` to the front with the keyboard focus, once it is on screen, using the
// activation token a tray host passed on (xdg-activation on Wayland, whose compositors refuse a
// focus a client takes for itself). Without a token, or off Wayland, asks Qt's own activation.
void activateWindow(QWindow &window, const QString &token);

} // namespace calmport
