/*
 * Translates between position codes, evdev codes and US key names by scanning one constant table
 * from the top. A recorded key goes in through keyCode(), which has an answer for each evdev code;
 * a stored code comes back through evdevCode(), which may have none. The two share the rule for
 * keys without a row: unlistedBase plus the evdev code, undone by subtracting it again. Names have
 * no such fallback, so a key can have a code and still no name.
 */
#include "key_positions.h"

#include <linux/input-event-codes.h>

namespace calmport::KeyPositions {
namespace {

// Each position: its code, its evdev code and the name of the key it carries on a US layout
// (the XKB keysym name). Modifier keys are left out: they never name a shortcut's key.
struct Position
{
    std::uint32_t code;
    std::uint32_t evdev;
    const char *keysym;
};

// Codes and evdev codes each occur once here, so both directions are unambiguous; names are not,
// since 42 and 94 both carry "backslash". Code 0 is a real key, A, so it can't stand for "no key".
// The rows past the range follow the unlistedBase rule exactly and exist for the names: without
// them the codes would convert the same, but keysymName() would return nothing.
constexpr Position positions[] = {
    {0, KEY_A, "a"},
    {1, KEY_S, "s"},
    {2, KEY_D, "d"},
    {3, KEY_F, "f"},
    {4, KEY_H, "h"},
    {5, KEY_G, "g"},
    {6, KEY_Z, "z"},
    {7, KEY_X, "x"},
    {8, KEY_C, "c"},
    {9, KEY_V, "v"},
    {10, KEY_102ND, "less"},
    {11, KEY_B, "b"},
    {12, KEY_Q, "q"},
    {13, KEY_W, "w"},
    {14, KEY_E, "e"},
    {15, KEY_R, "r"},
    {16, KEY_Y, "y"},
    {17, KEY_T, "t"},
    {18, KEY_1, "1"},
    {19, KEY_2, "2"},
    {20, KEY_3, "3"},
    {21, KEY_4, "4"},
    {22, KEY_6, "6"},
    {23, KEY_5, "5"},
    {24, KEY_EQUAL, "equal"},
    {25, KEY_9, "9"},
    {26, KEY_7, "7"},
    {27, KEY_MINUS, "minus"},
    {28, KEY_8, "8"},
    {29, KEY_0, "0"},
    {30, KEY_RIGHTBRACE, "bracketright"},
    {31, KEY_O, "o"},
    {32, KEY_U, "u"},
    {33, KEY_LEFTBRACE, "bracketleft"},
    {34, KEY_I, "i"},
    {35, KEY_P, "p"},
    {36, KEY_ENTER, "Return"},
    {37, KEY_L, "l"},
    {38, KEY_J, "j"},
    {39, KEY_APOSTROPHE, "apostrophe"},
    {40, KEY_K, "k"},
    {41, KEY_SEMICOLON, "semicolon"},
    {42, KEY_BACKSLASH, "backslash"},
    {43, KEY_COMMA, "comma"},
    {44, KEY_SLASH, "slash"},
    {45, KEY_N, "n"},
    {46, KEY_M, "m"},
    {47, KEY_DOT, "period"},
    {48, KEY_TAB, "Tab"},
    {49, KEY_SPACE, "space"},
    {50, KEY_GRAVE, "grave"},
    {51, KEY_BACKSPACE, "BackSpace"},
    {53, KEY_ESC, "Escape"},
    {64, KEY_F17, "F17"},
    {65, KEY_KPDOT, "KP_Decimal"},
    {67, KEY_KPASTERISK, "KP_Multiply"},
    {69, KEY_KPPLUS, "KP_Add"},
    {72, KEY_VOLUMEUP, "XF86AudioRaiseVolume"},
    {73, KEY_VOLUMEDOWN, "XF86AudioLowerVolume"},
    {74, KEY_MUTE, "XF86AudioMute"},
    {75, KEY_KPSLASH, "KP_Divide"},
    {76, KEY_KPENTER, "KP_Enter"},
    {78, KEY_KPMINUS, "KP_Subtract"},
    {79, KEY_F18, "F18"},
    {80, KEY_F19, "F19"},
    {81, KEY_KPEQUAL, "KP_Equal"},
    {82, KEY_KP0, "KP_0"},
    {83, KEY_KP1, "KP_1"},
    {84, KEY_KP2, "KP_2"},
    {85, KEY_KP3, "KP_3"},
    {86, KEY_KP4, "KP_4"},
    {87, KEY_KP5, "KP_5"},
    {88, KEY_KP6, "KP_6"},
    {89, KEY_KP7, "KP_7"},
    {90, KEY_F20, "F20"},
    {91, KEY_KP8, "KP_8"},
    {92, KEY_KP9, "KP_9"},
    {93, KEY_YEN, "yen"},
    {94, KEY_RO, "backslash"},
    {95, KEY_KPJPCOMMA, "KP_Separator"},
    {96, KEY_F5, "F5"},
    {97, KEY_F6, "F6"},
    {98, KEY_F7, "F7"},
    {99, KEY_F3, "F3"},
    {100, KEY_F8, "F8"},
    {101, KEY_F9, "F9"},
    {102, KEY_MUHENKAN, "Muhenkan"},
    {103, KEY_F11, "F11"},
    {104, KEY_HENKAN, "Henkan_Mode"},
    {105, KEY_F13, "F13"},
    {106, KEY_F16, "F16"},
    {107, KEY_F14, "F14"},
    {109, KEY_F10, "F10"},
    {111, KEY_F12, "F12"},
    {113, KEY_F15, "F15"},
    {114, KEY_INSERT, "Insert"},
    {115, KEY_HOME, "Home"},
    {116, KEY_PAGEUP, "Prior"},
    {117, KEY_DELETE, "Delete"},
    {118, KEY_F4, "F4"},
    {119, KEY_END, "End"},
    {120, KEY_F2, "F2"},
    {121, KEY_PAGEDOWN, "Next"},
    {122, KEY_F1, "F1"},
    {123, KEY_LEFT, "Left"},
    {124, KEY_RIGHT, "Right"},
    {125, KEY_DOWN, "Down"},
    {126, KEY_UP, "Up"},
    // Past the format's range, for the keys a desktop names in its shortcuts.
    {unlistedBase + KEY_SYSRQ, KEY_SYSRQ, "Print"},
    {unlistedBase + KEY_PAUSE, KEY_PAUSE, "Pause"},
    {unlistedBase + KEY_COMPOSE, KEY_COMPOSE, "Menu"},
    {unlistedBase + KEY_PLAYPAUSE, KEY_PLAYPAUSE, "XF86AudioPlay"},
    {unlistedBase + KEY_STOPCD, KEY_STOPCD, "XF86AudioStop"},
    {unlistedBase + KEY_PREVIOUSSONG, KEY_PREVIOUSSONG, "XF86AudioPrev"},
    {unlistedBase + KEY_NEXTSONG, KEY_NEXTSONG, "XF86AudioNext"},
};

} // namespace

std::optional<std::uint32_t> evdevCode(std::uint32_t keyCode)
{
    for (const Position &position : positions) {
        if (position.code == keyCode)
            return position.evdev;
    }
    // The table goes first; what is left counts as an unlisted key if it lies between unlistedBase
    // and unlistedBase + KEY_MAX, both included. For example, 157 gives 157 - 128 = 29, the left
    // Control key.
    if (keyCode >= unlistedBase && keyCode <= unlistedBase + KEY_MAX)
        return keyCode - unlistedBase;
    // A gap in the table below unlistedBase, such as 52, or a code above the upper bound names no
    // key.
    return std::nullopt;
}

std::uint32_t keyCode(std::uint32_t evdevCode)
{
    for (const Position &position : positions) {
        if (position.evdev == evdevCode)
            return position.code;
    }
    // KEY_A (30) has a row and becomes 0, while KEY_LEFTCTRL (29) has none and becomes 128 + 29 =
    // 157. Adding the base keeps such codes clear of the table's low range, which ends at 126.
    return unlistedBase + evdevCode;
}

QString keysymName(std::uint32_t keyCode)
{
    for (const Position &position : positions) {
        if (position.code == keyCode)
            return QString::fromLatin1(position.keysym);
    }
    // Also reached by codes evdevCode() can convert by subtraction alone, such as 157.
    return {};
}

} // namespace calmport::KeyPositions
