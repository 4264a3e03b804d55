// The hot key on X11: a passive key grab on every root window, seen through Qt's own
// connection to the X server.
#include "hotkey_backends.h"

#include "key_positions.h"

#include <QAbstractNativeEventFilter>
#include <QGuiApplication>

#include <X11/keysym.h>
#include <xcb/xcb.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <vector>

namespace calmport {
namespace {

constexpr xcb_timestamp_t repeatWindowMs = 10;

// Which modifier bits the server gives Alt, Super and Num Lock: desktops and users move them
// (xmodmap, keyboard settings), so they are read from the server's modifier map.
struct ModifierBits
{
    std::uint16_t alt = XCB_MOD_MASK_1;
    std::uint16_t super = XCB_MOD_MASK_4;
    std::uint16_t numLock = XCB_MOD_MASK_2;
};

ModifierBits readModifierBits(xcb_connection_t *connection)
{
    ModifierBits bits;
    const xcb_setup_t *setup = xcb_get_setup(connection);
    const xcb_keycode_t first = setup->min_keycode;
    const auto keyboardCookie = xcb_get_keyboard_mapping(connection, first, std::uint8_t(setup->max_keycode - first + 1));
    const auto modifierCookie = xcb_get_modifier_mapping(connection);
    xcb_get_keyboard_mapping_reply_t *keyboard = xcb_get_keyboard_mapping_reply(connection, keyboardCookie, nullptr);
    xcb_get_modifier_mapping_reply_t *modifiers = xcb_get_modifier_mapping_reply(connection, modifierCookie, nullptr);
    if (keyboard && modifiers) {
        const xcb_keysym_t *keysyms = xcb_get_keyboard_mapping_keysyms(keyboard);
        const int keysymCount = xcb_get_keyboard_mapping_keysyms_length(keyboard);
        const int perKeycode = keyboard->keysyms_per_keycode;
        const xcb_keycode_t *keycodes = xcb_get_modifier_mapping_keycodes(modifiers);
        const int perModifier = modifiers->keycodes_per_modifier;
        // The first of Mod1..Mod5 holding a key with the keysym, or nothing.
        const auto holder = [&](std::initializer_list<xcb_keysym_t> wanted) -> std::optional<std::uint16_t> {
            for (int modifier = 3; modifier < 8; ++modifier) {
                for (int i = 0; i < perModifier; ++i) {
                    const int keycode = keycodes[modifier * perModifier + i];
                    for (int level = 0; keycode >= first && level < perKeycode; ++level) {
                        const int index = (keycode - first) * perKeycode + level;
                        if (index < keysymCount && std::find(wanted.begin(), wanted.end(), keysyms[index]) != wanted.end())
                            return std::uint16_t(1u << modifier);
                    }
                }
            }
            return std::nullopt;
        };
        bits.alt = holder({XK_Alt_L, XK_Alt_R}).value_or(holder({XK_Meta_L, XK_Meta_R}).value_or(bits.alt));
        bits.super = holder({XK_Super_L, XK_Super_R}).value_or(bits.super);
        bits.numLock = holder({XK_Num_Lock}).value_or(bits.numLock);
    }
    std::free(keyboard);
    std::free(modifiers);
    return bits;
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

    // A grab is answered at once: nothing comes later.
    bool installHandler(std::function<void()> onPress, std::function<void(bool)>) override
    {
        if (!QCoreApplication::instance())
            return false;
        m_onPress = std::move(onPress);
        QCoreApplication::instance()->installNativeEventFilter(this);
        return true;
    }

    Answer registerKey(const Shortcut &shortcut) override
    {
        unregisterKey();
        const auto keycode = KeyPositions::xkbKeycode(shortcut.keyCode);
        if (!keycode || *keycode > 255)
            return Answer::Refused;
        const ModifierBits bits = readModifierBits(m_connection);
        const Grab grab{xcb_keycode_t(*keycode), grabModifiers(shortcut.modifiers, bits),
                        std::uint16_t(XCB_MOD_MASK_CONTROL | XCB_MOD_MASK_SHIFT | bits.alt | bits.super),
                        {0, XCB_MOD_MASK_LOCK, bits.numLock, std::uint16_t(XCB_MOD_MASK_LOCK | bits.numLock)}};

        // Send every grab, then collect the answers: one round trip. A combination that
        // another client holds answers BadAccess.
        std::vector<std::pair<xcb_window_t, xcb_void_cookie_t>> requests;
        for (const xcb_window_t root : m_roots) {
            for (const std::uint16_t locks : grab.lockVariants) {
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
                taken.emplace_back(requests[i].first, grab.modifiers | grab.lockVariants[i % grab.lockVariants.size()]);
            }
        }
        if (refused) {
            for (const auto &[root, modifiers] : taken)
                xcb_ungrab_key(m_connection, grab.keycode, root, modifiers);
            xcb_flush(m_connection);
            return Answer::Refused;
        }
        m_grab = grab;
        m_down = false;
        m_releasedAt.reset();
        return Answer::Held;
    }

    void unregisterKey() override
    {
        if (!m_grab)
            return;
        for (const xcb_window_t root : m_roots) {
            for (const std::uint16_t locks : m_grab->lockVariants)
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
        if ((key->state & m_grab->comboMask) != m_grab->modifiers)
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
    // A grab matches the modifier state exactly, so it is made once for every state of the
    // lock keys that should not matter: Caps Lock (Lock) and Num Lock.
    struct Grab
    {
        xcb_keycode_t keycode;
        std::uint16_t modifiers;
        std::uint16_t comboMask; // the bits that make the combination
        std::array<std::uint16_t, 4> lockVariants;
    };

    static std::uint16_t grabModifiers(std::uint32_t modifiers, const ModifierBits &bits)
    {
        std::uint16_t mask = 0;
        if (modifiers & Shortcut::control)
            mask |= XCB_MOD_MASK_CONTROL;
        if (modifiers & Shortcut::option)
            mask |= bits.alt;
        if (modifiers & Shortcut::shift)
            mask |= XCB_MOD_MASK_SHIFT;
        if (modifiers & Shortcut::command)
            mask |= bits.super;
        return mask;
    }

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
