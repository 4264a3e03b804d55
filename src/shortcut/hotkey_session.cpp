#include "hotkey_backends.h"

#include <QtGlobal>

namespace calmport {

std::unique_ptr<HotkeyBackend> makeSessionHotkeyBackend()
{
    // In a Wayland session an X11 grab would only see keys typed into X11 windows.
    if (qEnvironmentVariableIsSet("WAYLAND_DISPLAY"))
        return makePortalHotkeyBackend();
    return makeX11HotkeyBackend();
}

} // namespace calmport
