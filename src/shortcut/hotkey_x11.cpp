// The hot key on X11: a passive key grab on every root window, seen through Qt's own
// connection to the X server.
#include "hotkey_backends.h"

#include "key_positions.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <xcb/xcb.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <vector>

namespace calmport {
namespace {

// A grab matches the modifier state exactly, so it is made once for every state of the
// lock keys that should not matter: Caps Lock (Lock) and Num Lock (Mod2).
constexpr std::uint16_t lockVariants[] = {0, XCB_MOD_MASK_LOCK, XCB_MOD_MASK_2, XCB_MOD_MASK_LOCK | XCB_MOD_MASK_2};
constexpr std::uint16_t comboMask = XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_1 | XCB_MOD_MASK_SHIFT | XCB_MOD_MASK_4;
constexpr xcb_timestamp_t repeatWindowMs = 10;

std::uint16_t xcbModifiers(std::uint32_t modifiers)
{
    std::uint16_t mask = 0;
    if (modifiers & Shortcut::control)
        mask |= XCB_MOD_MASK_CONTROL;
    if (modifiers & Shortcut::option)
        mask |= XCB_MOD_MASK_1; // Alt
    if (modifiers & Shortcut::shift)
        mask |= XCB_MOD_MASK_SHIFT;
    if (modifiers & Shortcut::command)
        mask |= XCB_MOD_MASK_4; // Super
    return mask;
}

class X11HotkeyBackend final : public HotkeyBackend, public QAbstractNativeEventFilter
{
public:
    explicit X11HotkeyBackend(xcb_connection_t *connection)
        : m_connection(connection)
    {
        for (auto it = xcb_setup_roots_iterator(xcb_get_setup(connection)); it.rem; xcb_screen_next(&it))
            m_roots.push_back(it.data->root);
    }

    ~X11HotkeyBackend() override
    {
        if (m_onPress && QCoreApplication::instance())
            QCoreApplication::instance()->removeNativeEventFilter(this);
    }

    bool installHandler(std::function<void()> onPress) override
    {
        if (!QCoreApplication::instance())
            return false;
        m_onPress = std::move(onPress);
        QCoreApplication::instance()->installNativeEventFilter(this);
        return true;
    }

    bool registerKey(const Shortcut &shortcut) override
    {
        const auto keycode = KeyPositions::xkbKeycode(shortcut.keyCode);
        if (!keycode || *keycode > 255)
            return false;
        const Grab grab{xcb_keycode_t(*keycode), xcbModifiers(shortcut.modifiers)};

        // Send every grab, then collect the answers: one round trip. A combination that
        // another client holds answers BadAccess.
        std::vector<std::pair<xcb_window_t, xcb_void_cookie_t>> requests;
        for (const xcb_window_t root : m_roots) {
            for (const std::uint16_t locks : lockVariants) {
                requests.emplace_back(root, xcb_grab_key_checked(m_connection, 0, root, grab.modifiers | locks, grab.keycode,
                                                                 XCB_GRAB_MODE_ASYNC, XCB_GRAB_MODE_ASYNC));
            }
        }
        bool refused = false;
        std::vector<std::pair<xcb_window_t, std::uint16_t>> taken;
        for (std::size_t i = 0; i < requests.size(); ++i) {
            if (xcb_generic_error_t *error = xcb_request_check(m_connection, requests[i].second)) {
                refused = true;
                std::free(error);
            } else {
                taken.emplace_back(requests[i].first, grab.modifiers | lockVariants[i % std::size(lockVariants)]);
            }
        }
        if (refused) {
            for (const auto &[root, modifiers] : taken)
                xcb_ungrab_key(m_connection, grab.keycode, root, modifiers);
            xcb_flush(m_connection);
            return false;
        }
        m_grab = grab;
        m_down = false;
        m_releasedAt.reset();
        return true;
    }

    void unregisterKey() override
    {
        if (!m_grab)
            return;
        for (const xcb_window_t root : m_roots) {
            for (const std::uint16_t locks : lockVariants)
                xcb_ungrab_key(m_connection, m_grab->keycode, root, m_grab->modifiers | locks);
        }
        xcb_flush(m_connection);
        m_grab.reset();
    }

    bool nativeEventFilter(const QByteArray &eventType, void *message, qintptr *) override
    {
        if (!m_grab || eventType != "xcb_generic_event_t")
            return false;
        const auto *event = static_cast<const xcb_generic_event_t *>(message);
        const std::uint8_t type = event->response_type & ~0x80;
        if (type != XCB_KEY_PRESS && type != XCB_KEY_RELEASE)
            return false;
        const auto *key = reinterpret_cast<const xcb_key_press_event_t *>(event);
        if (key->detail != m_grab->keycode || std::find(m_roots.begin(), m_roots.end(), key->event) == m_roots.end())
            return false;
        if (type == XCB_KEY_RELEASE) {
            m_down = false;
            m_releasedAt = key->time;
            return true;
        }
        if ((key->state & comboMask) != m_grab->modifiers)
            return false;
        // Holding the keys repeats the press, as press after press or as a release and a press
        // made together (within a few milliseconds); only the first one counts.
        // No hand presses a key again within that.
        const bool repeat = m_down || (m_releasedAt && xcb_timestamp_t(key->time - *m_releasedAt) <= repeatWindowMs);
        m_down = true;
        if (!repeat)
            m_onPress();
        return true;
    }

private:
    struct Grab
    {
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
    };

    xcb_connection_t *m_connection;
    std::vector<xcb_window_t> m_roots;
    std::function<void()> m_onPress;
    std::optional<Grab> m_grab;
    bool m_down = false;
    std::optional<xcb_timestamp_t> m_releasedAt;
};

} // namespace

std::unique_ptr<HotkeyBackend> makeX11HotkeyBackend()
{
    const auto *x11 = qGuiApp ? qGuiApp->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    if (!x11 || !x11->connection())
        return nullptr;
    return std::make_unique<X11HotkeyBackend>(x11->connection());
}

} // namespace calmport
