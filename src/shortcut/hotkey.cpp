/*
 * Keeps one shortcut registered with a backend and runs the action on its presses. set(), use()
 * and the end of a pause go through registerKey(), which turns the backend's reply into m_state;
 * answer() updates it later. m_paused is checked when a queued press runs, not when it arrives.
 */
#include "hotkey.h"

#include "hotkey_backends.h"

namespace calmport {

Hotkey::Hotkey(Shortcut shortcut, std::function<void()> action, std::unique_ptr<HotkeyBackend> backend,
               std::function<void(bool registered)> answered)
    : m_shortcut(std::move(shortcut))
    , m_action(std::move(action))
    , m_answered(std::move(answered))
    , m_backend(std::move(backend))
{
}

Hotkey::~Hotkey()
{
    unregisterKey();
}

bool Hotkey::set(bool enabled)
{
    // Refused counts as not on, so set(true) asks again after a late refusal.
    if (enabled && !isOn())
        registerKey();
    else if (!enabled)
        unregisterKey();
    return isOn();
}

bool Hotkey::use(const Shortcut &shortcut)
{
    // The service gives the old combination up for the new one and does not restore it when
    // the new one is refused.
    m_shortcut = shortcut;
    // Registers even when the key was off.
    registerKey();
    return isOn();
}

void Hotkey::pause(bool paused)
{
    if (m_paused == paused)
        return;
    m_paused = paused;
    if (!isOn())
        return;
    if (paused)
        m_backend->suspend();
    else
        registerKey();
}

void Hotkey::registerKey()
{
    if (!m_backend)
        return;
    if (!m_handlerInstalled) {
        // The action runs from the event loop, never inside the service's own dispatch.
        m_handlerInstalled = m_backend->installHandler(
            [this] {
                QMetaObject::invokeMethod(&m_presses, [this] {
                    if (!m_paused)
                        m_action();
                }, Qt::QueuedConnection);
            },
            [this](bool held) { answer(held); });
        // m_state stays as it was, and the next call tries the installation again.
        if (!m_handlerInstalled)
            return;
    }
    switch (m_backend->registerKey(m_shortcut)) {
    case HotkeyBackend::Answer::Held:
        m_state = State::Registered;
        break;
    case HotkeyBackend::Answer::Pending:
        m_state = State::Pending;
        break;
    case HotkeyBackend::Answer::Refused:
        m_state = State::Off;
        break;
    }
}

void Hotkey::unregisterKey()
{
    // Refused passes on to the backend, which may still keep the wish and bind it later.
    if (m_state == State::Off)
        return;
    m_backend->unregisterKey();
    m_state = State::Off;
}

void Hotkey::answer(bool held)
{
    // Once given up, a late answer changes nothing and m_answered is not called. From Refused, a
    // later true still leads to Registered.
    if (m_state == State::Off)
        return;
    m_state = held ? State::Registered : State::Refused;
    if (m_answered)
        m_answered(held);
}

HotkeyFactory Hotkey::factory()
{
    return [](const Shortcut &shortcut, std::function<void()> action, std::function<void(bool)> answered) -> std::unique_ptr<HotkeyRegistration> {
        return std::make_unique<Hotkey>(shortcut, std::move(action), makeSessionHotkeyBackend(), std::move(answered));
    };
}

} // namespace calmport
