/*
 * Keeps the stored switch, which is the user's wish, apart from m_enabled, which is what the
 * registration reports. setEnabled() and setShortcut() save first, then ask the registration and
 * publish its result; a late answer is published the same way. A refused combination so leaves the
 * setting on and m_enabled false.
 */
#include "fix_hotkey.h"

#include "core/published.h"
#include "core/settings.h"
#include "core/settings_keys.h"

#include <QPointer>

namespace calmport {

FixHotkey::FixHotkey(Settings &settings, const HotkeyFactory &makeHotkey, std::function<void()> pressed, QObject *parent)
    : QObject(parent)
    , m_settings(settings)
    , m_pressed(std::move(pressed))
    , m_shortcut(Shortcut::saved(settings))
{
    // The stored switch is what the user wants; anything but a stored boolean means on.
    const bool wanted = settings.boolValue(SettingsKeys::hotkey, true);
    // Stores the default too, because pause() reads this key without a fallback.
    settings.setBool(SettingsKeys::hotkey, wanted);
    if (!makeHotkey)
        return;
    // Becomes null when this object is destroyed, so a later callback does nothing.
    QPointer<FixHotkey> self(this);
    m_registration = makeHotkey(
        m_shortcut,
        [self] {
            if (self && self->m_pressed)
                self->m_pressed();
        },
        [self](bool registered) {
            // The service's late answer is what the switch shows, as an immediate one is.
            if (self)
                self->setEnabledState(registered);
        });
    setEnabledState(m_registration->set(wanted));
}

bool FixHotkey::isWanted() const
{
    return m_settings.boolValue(SettingsKeys::hotkey, true);
}

void FixHotkey::setEnabled(bool enabled)
{
    m_settings.setBool(SettingsKeys::hotkey, enabled);
    setEnabledState(m_registration && m_registration->set(enabled));
}

void FixHotkey::setShortcut(const Shortcut &shortcut)
{
    shortcut.save(m_settings);
    m_shortcut = shortcut;
    Q_EMIT shortcutChanged();
    // Choosing a combination also turns a switched-off hot key on.
    m_settings.setBool(SettingsKeys::hotkey, true);
    setEnabledState(m_registration && m_registration->use(shortcut));
}

void FixHotkey::pause(bool paused)
{
    if (!m_registration)
        return;
    m_registration->pause(paused);
    // Pausing leaves the published state alone; only resuming can change it.
    if (!paused)
        setEnabledState(m_registration->set(m_settings.boolValue(SettingsKeys::hotkey)));
}

void FixHotkey::release()
{
    // Leaves the setting untouched, so the next start registers again if it was on.
    if (m_registration)
        m_registration->set(false);
}

CALMPORT_PUBLISH(FixHotkey, setEnabledState, m_enabled, enabledChanged, bool)

} // namespace calmport
