#include "hotkey.h"

#include "hotkey_backends.h"

namespace calmport {

Hotkey::Hotkey(Shortcut shortcut, std::function<void()> action, std::unique_ptr<HotkeyBackend> backend)
    : m_shortcut(std::move(shortcut))
    , m_action(std::move(action))
    , m_backend(std::move(backend))
{
}

Hotkey::~Hotkey()
{
    unregisterKey();
}

bool Hotkey::set(bool enabled)
{
    if (enabled && !m_registered)
        registerKey();
    else if (!enabled)
        unregisterKey();
    return m_registered;
}

bool Hotkey::use(const Shortcut &shortcut)
{
    // The old combination is given up first and not restored when the new one is refused.
    unregisterKey();
    m_shortcut = shortcut;
    registerKey();
    return m_registered;
}

void Hotkey::registerKey()
{
    if (!m_backend)
        return;
    if (!m_handlerInstalled) {
        // The action runs from the event loop, never inside the service's own dispatch.
        m_handlerInstalled = m_backend->installHandler([this] {
            QMetaObject::invokeMethod(&m_presses, [this] { m_action(); }, Qt::QueuedConnection);
        });
        if (!m_handlerInstalled)
            return;
    }
    m_registered = m_backend->registerKey(m_shortcut);
}

void Hotkey::unregisterKey()
{
    if (!m_registered)
        return;
    m_backend->unregisterKey();
    m_registered = false;
}

HotkeyFactory Hotkey::factory()
{
    return [](const Shortcut &shortcut, std::function<void()> action) -> std::unique_ptr<HotkeyRegistration> {
        return std::make_unique<Hotkey>(shortcut, std::move(action), makeSessionHotkeyBackend());
    };
}

} // namespace calmport
