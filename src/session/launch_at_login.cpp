/*
 * Passes each change to the login item service, then stores and announces what it reports, not
 * what was asked.
 */
#include "launch_at_login.h"

namespace calmport {

LaunchAtLogin::LaunchAtLogin(LoginItemService &item, QObject *parent)
    : QObject(parent)
    , m_item(item)
    , m_enabled(item.isEnabled())
{
}

void LaunchAtLogin::setEnabled(bool enabled)
{
    m_item.set(enabled);
    m_enabled = m_item.isEnabled();
    Q_EMIT enabledChanged();
}

} // namespace calmport
