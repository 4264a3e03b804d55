#pragma once

#include "engine/services.h"
#include "shortcut/shortcut.h"

#include <QObject>

#include <functional>
#include <memory>

namespace calmport {

// The session's hot-key service: one press handler and one combination at a time.
class HotkeyBackend
{
public:
    virtual ~HotkeyBackend() = default;
    // Installs the handler that is called on each press; true on success.
    virtual bool installHandler(std::function<void()> onPress) = 0;
    // Takes the combination while none is held; false when the service refuses it, and then
    // nothing is held.
    virtual bool registerKey(const Shortcut &shortcut) = 0;
    // Gives the held combination up; only called while one is held.
    virtual void unregisterKey() = 0;
};

// Makes one Shortcut work from any application and runs the action on each press.
class Hotkey final : public HotkeyRegistration
{
public:
    // Without a backend nothing can be registered.
    Hotkey(Shortcut shortcut, std::function<void()> action, std::unique_ptr<HotkeyBackend> backend);
    ~Hotkey() override;

    bool set(bool enabled) override;
    bool use(const Shortcut &shortcut) override;

    bool isRegistered() const { return m_registered; }
    const Shortcut &shortcut() const { return m_shortcut; }

    // Hot keys over the session's own service: X11 key grabs, or the desktop's global
    // shortcuts portal on Wayland.
    static HotkeyFactory factory();

private:
    void registerKey();
    void unregisterKey();

    Shortcut m_shortcut;
    std::function<void()> m_action;
    QObject m_presses; // presses queued to the event loop die with the hot key
    std::unique_ptr<HotkeyBackend> m_backend;
    bool m_registered = false;
    bool m_handlerInstalled = false;
};

} // namespace calmport
