#include "hotkey_backends.h"

#include <QGuiApplication>

namespace calmport {

std::unique_ptr<HotkeyBackend> makeSessionHotkeyBackend()
{
    return makeX11HotkeyBackend();
}

} // namespace calmport
