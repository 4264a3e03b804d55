#pragma once

#include <QString>

#include <cstdint>
#include <optional>

// Key positions: the stored shortcut names a key by the position code of the keyboard model
// the settings format was made for; Linux names the same place by its input-layer (evdev)
// code. X11 and Wayland keycodes are the evdev code plus 8.
namespace calmport::KeyPositions {

inline constexpr std::uint32_t xkbKeycodeOffset = 8;
// Keys the settings format's keyboard does not have (Print, Pause, Menu, media keys) are
// stored under a code past its range: this plus their evdev code.
inline constexpr std::uint32_t unlistedBase = 128;

std::optional<std::uint32_t> evdevCode(std::uint32_t keyCode);
std::uint32_t keyCode(std::uint32_t evdevCode);
// The key's name on a US layout ("u", "space", "F5", "Print"), empty when it has none here.
QString keysymName(std::uint32_t keyCode);

inline std::optional<std::uint32_t> xkbKeycode(std::uint32_t keyCode)
{
    const auto code = evdevCode(keyCode);
    return code ? std::optional<std::uint32_t>(*code + xkbKeycodeOffset) : std::nullopt;
}

} // namespace calmport::KeyPositions
