#pragma once

#include "hotkey_registration.h"
#include "shortcut.h"

#include <QObject>

#include <functional>
#include <memory>

namespace calmport {

class Settings;

// The Fix now hot key as the user sees it: the switch, the combination, the pause while a new
// one is recorded. Each published property notifies on each assignment, changed or not.
class FixHotkey : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool enabled READ isEnabled NOTIFY enabledChanged)
    Q_PROPERTY(calmport::Shortcut shortcut READ shortcut NOTIFY shortcutChanged)

public:
    // Registers the stored combination as the stored switch wants; `pressed` runs at each press.
    // Without a factory there is no hot key, and the switch stays off.
    FixHotkey(Settings &settings, const HotkeyFactory &makeHotkey, std::function<void()> pressed, QObject *parent = nullptr);

    bool isEnabled() const { return m_enabled; }
    // The switch as the user set it: on while the combination could not be registered, too.
    bool isWanted() const;
    Shortcut shortcut() const { return m_shortcut; }

    void setEnabled(bool enabled);
    void setShortcut(const Shortcut &shortcut);
    // Lets go of the combination while a new one is being recorded, so pressing the old one
    // there does not fix anything; resuming registers it again as the setting wants.
    void pause(bool paused);
    // The program is going: the combination is let go.
    void release();

Q_SIGNALS:
    void enabledChanged();
    void shortcutChanged();

private:
    void setEnabledState(bool value);

    Settings &m_settings;
    std::function<void()> m_pressed;
    Shortcut m_shortcut;
    bool m_enabled = false;
    std::unique_ptr<HotkeyRegistration> m_registration;
};

} // namespace calmport
