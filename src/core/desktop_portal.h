#pragma once

#include <QString>

namespace calmport::portal {

// Where the desktop's portals answer on the session bus.
inline QString service() { return QStringLiteral("org.freedesktop.portal.Desktop"); }
inline QString path() { return QStringLiteral("/org/freedesktop/portal/desktop"); }

} // namespace calmport::portal
