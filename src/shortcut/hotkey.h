#pragma once

#include "hotkey_registration.h"
#include "shortcut/shortcut.h"

#include <QObject>

#include <functional>
#include <memory>

namespace calmport {

// The session's hot-key service: one press handler and one combination at a time.
class HotkeyBackend
{
public:
    // What a registration got: the combination, a refusal (nothing is held then), or an
    // answer that comes later through the handler.
    enum class Answer { Held, Refused, Pending };

    virtual ~HotkeyBackend() = default;
    // Installs the handlers: onPress on each press, onAnswer with each later answer about the
    // combination asked for (true: held now; false: not held). True on success.
    virtual bool installHandler(std::function<void()> onPress, std::function<void(bool held)> onAnswer) = 0;
    // Asks for the combination in place of whatever is held or asked for.
    virtual Answer registerKey(const Shortcut &shortcut) = 0;
    // Gives the combination, or the request for it, up; nothing when there is none.
    virtual void unregisterKey() = 0;
    // Lets presses reach other windows for a while; registerKey() takes them back.
    virtual void suspend() { unregisterKey(); }
};

// Makes one Shortcut work from any application and runs the action on each press.
class Hotkey final : public HotkeyRegistration
{
public:
    // Without a backend nothing can be registered. `answered` hears the service's late
    // answers while the combination is asked for.
    Hotkey(Shortcut shortcut, std::function<void()> action, std::unique_ptr<HotkeyBackend> backend,
           std::function<void(bool registered)> answered = {});
    ~Hotkey() override;

    bool set(bool enabled) override;
    bool use(const Shortcut &shortcut) override;
    void pause(bool paused) override;

    bool isRegistered() const { return m_state == State::Registered; }
    const Shortcut &shortcut() const { return m_shortcut; }

    // Hot keys over the session's own service: X11 key grabs, or the desktop's global
    // shortcuts portal on Wayland.
    static HotkeyFactory factory();

private:
    // Refused: asked for and refused later; the service may still bind it again by itself.
    enum class State { Off, Pending, Registered, Refused };

    void registerKey();
    void unregisterKey();
    void answer(bool held);
    bool isOn() const { return m_state == State::Pending || m_state == State::Registered; }

    Shortcut m_shortcut;
    std::function<void()> m_action;
    std::function<void(bool)> m_answered;
    QObject m_presses; // presses queued to the event loop die with the hot key
    std::unique_ptr<HotkeyBackend> m_backend;
    State m_state = State::Off;
    bool m_paused = false;
    bool m_handlerInstalled = false;
};

} // namespace calmport
