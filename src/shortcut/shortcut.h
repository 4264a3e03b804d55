#pragma once

#include <QString>

#include <cstdint>

namespace calmport {

class Settings;

// The Fix now key combination: a key-position code and modifier bits in the hot-key
// encoding, and a label for display.
struct Shortcut
{
    std::uint32_t keyCode = 32;
    std::uint32_t modifiers = 0x1900;
    QString key = QStringLiteral("U");

    // Control+Option+Command+U.
    static Shortcut defaultShortcut() { return {}; }

    // The stored combination, or the default when nothing usable is stored.
    static Shortcut saved(const Settings &settings);
    void save(Settings &settings) const;

    friend bool operator==(const Shortcut &, const Shortcut &) = default;
};

} // namespace calmport
