#pragma once

#include "hotkey.h"

#include <memory>

namespace calmport {

// Key grabs on the X server Qt is connected to; nothing unless Qt runs on X11.
std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend();
// The desktop's global shortcuts portal on the session bus.
std::unique_ptr<HotkeyBackend> makePortalHotkeyBackend();
// The service of the running session, or nothing where no service can register a hot key.
std::unique_ptr<HotkeyBackend> makeSessionHotkeyBackend();

} // namespace calmport
