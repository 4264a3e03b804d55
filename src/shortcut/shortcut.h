#pragma once

#include <QHash>
#include <QString>

#include <cstdint>
#include <optional>

class QKeyEvent;

namespace calmport {

class Settings;

// The Fix now key combination: a key-position code and modifier bits in the hot-key
// encoding, and a label for display. The code names where the key sits on the keyboard,
// not the character it types, so the combination survives a change of layout.
struct Shortcut
{
    // Modifier bits.
    static constexpr std::uint32_t command = 0x100;
    static constexpr std::uint32_t shift = 0x200;
    static constexpr std::uint32_t option = 0x800;
    static constexpr std::uint32_t control = 0x1000;

    std::uint32_t keyCode = 32;
    std::uint32_t modifiers = control | option | command;
    QString key = QStringLiteral("U");

    // Control+Option+Command+U.
    static Shortcut defaultShortcut() { return {}; }

    // Labels of the keys whose typed character would make a poor label.
    static const QHash<std::uint32_t, QString> &specialKeys();

    // As Linux desktops write it: the modifier names in the fixed order Ctrl, Alt, Shift, Super
    // (Option is Alt, Command is Super), then the label, joined with "+": Ctrl+Alt+Super+U.
    QString display() const;

    // A key press as the platform layer reports it: the key-position code, the modifier bits
    // that were held (Caps Lock and the like already left out) and the typed characters
    // ignoring modifiers, possibly empty.
    struct KeyPress
    {
        std::uint32_t keyCode = 0;
        std::uint32_t modifiers = 0;
        QString characters;
    };

    // The combination of a key press, or nothing when neither Control, Option nor Command
    // was held.
    static std::optional<Shortcut> fromKeyPress(const KeyPress &press);
    // The same for a Qt key event.
    static std::optional<Shortcut> fromEvent(const QKeyEvent &event);
    static std::optional<KeyPress> keyPress(const QKeyEvent &event);

    // The stored combination, or the default when nothing usable is stored.
    static Shortcut saved(const Settings &settings);
    void save(Settings &settings) const;

    friend bool operator==(const Shortcut &, const Shortcut &) = default;
};

} // namespace calmport
