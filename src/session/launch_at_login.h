#pragma once

#include "login_item_service.h"

#include <QObject>

namespace calmport {

// The "launch at login" switch. It publishes what the system says, read again after each
// change, so a refused change springs back; it notifies on each assignment, changed or not.
class LaunchAtLogin : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)

public:
    // Without a login item the switch stays off and does nothing.
    explicit LaunchAtLogin(LoginItemService &item, QObject *parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    void setEnabled(bool enabled);

Q_SIGNALS:
    void enabledChanged();

private:
    LoginItemService &m_item;
    bool m_enabled;
};

} // namespace calmport
